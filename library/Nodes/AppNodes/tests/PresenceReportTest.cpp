// The presence report record and its constructors from other outputs.
#include <gtest/gtest.h>

#include "Nodes/AppNodes/PresenceReport.h"

namespace {

// Checks report records field by field against literal expectations. Report holds the five
// expected values in the order ExpectReport compares them, and SleepSource stands in for a sleep
// result, with only its state varying. The tests go from constructors and preset messages to the
// tables that turn other state codes into presence states.
struct Report {
  uint32_t counter;
  uint32_t state;
  uint8_t direction;
  float distance;
  uint32_t quality;
};

void ExpectReport(const truePresenceOutput& report, const Report& expected) {
  EXPECT_EQ(report.getCounter(), expected.counter);
  EXPECT_EQ(report.getPresenceState(), expected.state);
  EXPECT_EQ(report.getDirection(), expected.direction);
  EXPECT_FLOAT_EQ(report.getDistance(), expected.distance);
  EXPECT_EQ(report.getSignalQuality(), expected.quality);
}

// Counter, distance and quality are fixed and nonzero, so a field lost in the conversion shows up
// against the default of 0.
class SleepSource : public sleepOutput {
 public:
  explicit SleepSource(uint32_t state) : state_(state) {}
  uint32_t getCounter() const override { return 12; }
  uint32_t getSleepState() const override { return state_; }
  float getDistance() const override { return 1.75f; }
  uint32_t getSignalQuality() const override { return 4; }

 private:
  uint32_t state_;
};

TEST(PresenceReportTest, ConstructorsAndFixedReports) {
  ExpectReport(truePresenceOutputImpl(), {0, 0, 0, 0.0f, 0});

  truePresenceOutputImpl init;
  // The fields are set to nonzero values first, so that the check proves createInitPhaseMessage
  // clears them and leaves only counter 7 and state 2.
  init.setDistance(3.0f);
  init.setSignalQuality(5);
  init.setDirection(2);
  init.createInitPhaseMessage(7);
  ExpectReport(init, {7, 2, 0, 0.0f, 0});

  ExpectReport(truePresenceOutputImpl::testSendTruePresenceReport(), {50, 1, 1, 5.25f, 9});

  truePresenceOutputImpl source;
  source.setCounter(3);
  source.setPresenceState(1);
  source.setDirection(2);
  source.setDistance(2.5f);
  source.setSignalQuality(7);
  // The reference to the base type selects the constructor taking the interface; passing source
  // itself would pick the copy constructor.
  const truePresenceOutput& asInterface = source;
  ExpectReport(truePresenceOutputImpl(asInterface), {3, 1, 2, 2.5f, 7});
}

TEST(PresenceReportTest, StateMappings) {
  const std::pair<hxaStates, uint32_t> hxa[] = {
      {HXA_MOVEMENT, 1}, {HXA_STILL, 1}, {HXA_NO_PRESENCE, 0}, {HXA_UNDEFINED, 3}};
  for (const auto& [state, expected] : hxa) {
    EXPECT_EQ(truePresenceOutputImpl::toPresenceState(state), expected) << "hxa state " << state;
  }
  // Sleep-state index -> presence state; 5 and everything above 6 give 0.
  const std::pair<uint32_t, uint32_t> sleep[] = {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {4, 2},
                                                 {5, 0}, {6, 3}, {7, 0}, {100, 0}};
  for (const auto& [index, expected] : sleep) {
    SCOPED_TRACE("sleep state " + std::to_string(index));
    // State and conversion are checked in one go: counter, distance and quality come from the
    // source, and direction is 0 for each index.
    ExpectReport(truePresenceOutputImpl::createMessageFromSleepOutput(SleepSource(index)),
                 {12, expected, 0, 1.75f, 4});
  }
}

}  // namespace
