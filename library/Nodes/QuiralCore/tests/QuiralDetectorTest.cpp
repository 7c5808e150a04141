// Peak search per class over the zone's bins: threshold row by presence
// state, which classes are searched, and where each peak is reported.
#include <cstdint>
#include <vector>

#include "QuiralCoreFixture.h"

namespace {

using QuiralTest::CoreFixture;

struct Found {
  uint8_t detected, bin;
  uint32_t power;
};

struct Case {
  const char* name;
  uint32_t presence;
  uint8_t minor_in_state2;
  std::vector<uint32_t> powers;  // bins 4, 5, ... of the zone
  Found minor, major;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Zone from bin 4; thresholds: minor 100 and major 200 in every row, except
// row 4 (also used by state 1), whose thresholds are 1000 and 2000, and bin 7
// of row 3, which rises to 500 for both classes.
class QuiralDetectorTest : public CoreFixture, public ::testing::WithParamInterface<Case> {
 protected:
  QuiralDetectorTest() {
    params->nskipbins_to_detzone = 4;
    params->nbins_in_detzone = 14;
    for (int row = 0; row < 3; ++row) {
      for (int bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
        params->threshold[row][0][bin] = row == 2 ? 1000 : 100;
        params->threshold[row][1][bin] = row == 2 ? 2000 : 200;
      }
    }
    params->threshold[1][0][3] = params->threshold[1][1][3] = 500;
  }
};

TEST_P(QuiralDetectorTest, ReportsTheFirstPeakAboveThresholdPerClass) {
  const Case& c = GetParam();
  params->enableNoPresenceMinorDetections = c.minor_in_state2;
  state->presence_state = c.presence;
  quiral_detector_reset(state.get());
  for (size_t n = 0; n < c.powers.size(); ++n) {
    state->sample.i = static_cast<int32_t>(c.powers[n]);
    quiral_detector_look_for_detections_in_sample(state.get(), static_cast<uint8_t>(4 + n));
  }
  quiral_detector_get_result(state.get());
  const Found* expected[] = {&c.minor, &c.major};
  for (int cls = 0; cls < 2; ++cls) {
    SCOPED_TRACE(cls);
    EXPECT_EQ(state->result[cls].detected, expected[cls]->detected);
    EXPECT_EQ(state->result[cls].bin, expected[cls]->bin);
    EXPECT_EQ(+state->result[cls].power, expected[cls]->power);
  }
  EXPECT_EQ(quiral_detector_has_detections(state.get()), c.minor.detected || c.major.detected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuiralDetectorTest,
    ::testing::Values(
        Case{"EqualToThresholdIsNoDetection", 3, 0, {100, 200, 50}, {1, 5, 200}, {0, 0, 0}},
        Case{"FirstPeakWinsOverALaterHigherOne", 3, 0, {150, 300, 120, 900}, {1, 5, 300}, {1, 5, 300}},
        Case{"EqualPowersReportTheLaterBin", 3, 0, {50, 250, 250, 10}, {1, 6, 250}, {1, 6, 250}},
        Case{"RisingRunUntilTheLastBin", 4, 0, {1500, 1600, 1700}, {1, 6, 1700}, {0, 0, 0}},
        Case{"HigherNextThresholdRestartsTheSearch", 3, 0, {0, 0, 400, 450, 600, 100}, {1, 8, 600}, {1, 8, 600}},
        Case{"StateOneUsesTheRowOfStateFour", 1, 0, {150, 1500, 3000, 10}, {1, 6, 3000}, {1, 6, 3000}},
        Case{"StateTwoSearchesOnlyMajorsByDefault", 2, 0, {150, 250, 10}, {0, 0, 0}, {1, 5, 250}},
        Case{"StateTwoSearchesMinorsWhenEnabled", 2, 1, {150, 250, 10}, {1, 5, 250}, {1, 5, 250}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
