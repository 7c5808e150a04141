// Sensitivity level and range of the detector wrappers, at build-up and
// from the state changes of input frames.
#include <gtest/gtest.h>

#include <string>

#include "Core/Errors.h"
#include "NodeletTestFlow.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Nodelet;
using namespace Halvex::Corvane::Nodelet::Testing;

// Section key of the detector's own parameters. The tests pass it to Configure as the one section
// to read, while state changes in frames come under "detector" instead.
constexpr uint32_t kOwn = Fnv1a("own");

// Four decimated bins, three sensitivity levels, range table 30 .. 120 cm.
Parameters Detector() {
  // Base set that builds on its own; the tests append a key again to spoil or change one value and
  // count on the later entry winning. Thresholds are numbered level times ten plus bin, so a wrong
  // row or column shows at once in a failed comparison.
  return Parameters()
      .Section(kOwn)
      .Int("RangeBins", 4)
      .Int("SensitivityLevel", 3)
      .Ints("DetectorThresholds", {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}, {3, 4})
      .Int("FirstRangeAllowed", 50)
      .Int("LastRangeAllowed", 200)
      .Int("Range_cm", 100)
      .Ints("RangeLookUpTable", {30, 60, 90, 120});
}

// The member flow serves the tests that run frames through a node. Build-up checks make their own
// flow, so settings refused there cannot reach the member's shared block.
class DetectorSettingsTest : public ::testing::Test {
 protected:
  // Configure stands outside the try on purpose: the errors expected here are those of BuildUp,
  // and a refusal while parameters are read would escape and fail the test. Only
  // FlowConfigurationError becomes text; "built" stands for success.
  std::string BuildError(const Parameters& parameters, const char* node = "NodeletWrapper_detector") {
    NodeletFlow fresh;
    FlowNodePtr wrapper = fresh.Make(node);
    NodeletFlow::Configure(*wrapper, parameters, {kOwn});
    try {
      wrapper->BuildUp();
    } catch (const FlowConfigurationError& error) {
      return error.what();
    }
    return "built";
  }
  // Copies the first four thresholds out of the member flow's shared block, one per decimated bin
  // of Detector(). It says nothing about a node made in another flow.
  std::vector<uint16_t> Thresholds() const {
    const auto& block = flow.Block();
    return {block.detector.detector_thresholds[0], block.detector.detector_thresholds[1],
            block.detector.detector_thresholds[2], block.detector.detector_thresholds[3]};
  }
  // One sample whose frame carries `changes` as its state changes.
  ProcessResult Feed(FlowNode& node, const std::vector<uint8_t>& changes) {
    // The sample is all zero because only the state changes matter here, and an exception thrown
    // while they are applied passes through to the caller.
    return flow.Run(node, PayloadFrame(nodelet_sample_t{}, 1, changes));
  }

  NodeletFlow flow;
};

TEST_F(DetectorSettingsTest, BuildUpAppliesLevelAndRange) {
  // Both wrapper names must treat level and range alike, so they get the same parameters, each in
  // a fresh flow that holds nothing from the other.
  for (const char* name : {"NodeletWrapper_detector", "NodeletWrapper_detector_occupancy"}) {
    NodeletFlow fresh;
    FlowNodePtr node = fresh.Make(name);
    NodeletFlow::Configure(*node, Detector().Int("DetectorOccupancyN", 3), {kOwn});
    node->BuildUp();
    EXPECT_EQ(fresh.Block().detector.LastRangeBin, 3) << "100 cm lies in bin 3 (120 cm)";
    // Levels count from 1: level 3 picks the third row, 30 to 33, and not a fourth.
    EXPECT_EQ(fresh.Block().detector.detector_thresholds[0], 30);
    EXPECT_EQ(fresh.Block().detector.detector_thresholds[3], 33);
  }
}

TEST_F(DetectorSettingsTest, BuildUpRefusals) {
  // Each entry changes the base set just enough for one refusal. With ten thresholds in rows of
  // four, the third row is left with two, hence "actual: 2". The ranges 20 (with the lower limit
  // at 10) and 130 lie within the allowed limits but outside the table's 30 to 120 cm, so the
  // table lookup refuses them. A zero level, limit or range counts as not defined.
  const std::pair<Parameters, std::string> cases[] = {
      {Detector().Int("SensitivityLevel", 0), "SensitivityLevel is not defined"},
      {Detector().Int("SensitivityLevel", 4), "SensitivityLevel 4 is outside of defined DetectorThresholds"},
      {Detector().Ints("DetectorThresholds", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {3, 4}),
       "The length of each vector in DetectorThresholds must be equal to the number of decimated range bins. "
       "Expected: 4, actual: 2"},
      {Detector().Int("Range_cm", 20), "Range 20cm is outside of FirstRangeAllowed and LastRangeAllowed"},
      {Detector().Int("FirstRangeAllowed", 10).Int("Range_cm", 20), "Could not apply the range 20cm"},
      {Detector().Int("Range_cm", 130), "Could not apply the range 130cm"},
      {Detector().Int("FirstRangeAllowed", 0), "FirstRangeAllowed is not defined"},
      {Detector().Int("LastRangeAllowed", 0), "LastRangeAllowed is not defined"},
      {Detector().Int("Range_cm", 0), "Range_cm is not defined"},
      {Detector().Ints("RangeLookUpTable", {30, 60, 90}),
       "RangeLookUpTable has fewer entries than decimated range bins. Expected: 4, actual: 3"},
      {Detector().Int("RangeBins", 25).Ints("DetectorThresholds", std::vector<int32_t>(25, 1), {1, 25}).Int(
           "SensitivityLevel", 1),
       "Not enough room for thresholds in the configuration. Increase rw_config_t::detector_thresholds."},
  };
  for (const auto& [parameters, message] : cases) {
    // The whole message is compared, so a case that fails at another check than the intended one
    // is noticed too.
    EXPECT_EQ(BuildError(parameters), message);
  }
  // A level, but no threshold rows at all.
  EXPECT_EQ(BuildError(Parameters().Section(kOwn).Int("RangeBins", 4).Int("SensitivityLevel", 1)),
            "SensitivityLevel 1 is outside of defined DetectorThresholds");
}

TEST_F(DetectorSettingsTest, StateChangesMoveRangeAndLevelDuringTheRun) {
  FlowNodePtr node = flow.Make("NodeletWrapper_detector");
  NodeletFlow::Configure(*node, Detector(), {kOwn});
  // A node message without sections sets the flag from its "NodeletWrapper" section.
  node->SetParameters({}, Parameters().Section("NodeletWrapper").Flag(3609210978u, true).Build(), {});
  // The flag has to be set before the frames are fed; build-up itself still takes range and level
  // from the parameters, which gives bin 3 for 100 cm.
  node->BuildUp();
  ASSERT_EQ(flow.Block().detector.LastRangeBin, 3);

  // The same range does nothing, even where the level would be refused.
  Feed(*node, Parameters().Section("detector").Int("Range_cm", 100).Build());
  EXPECT_EQ(flow.Block().detector.LastRangeBin, 3);
  // Range and level arrive in one set and both take effect: 55 cm lies in bin 1 (60 cm), and level
  // 1 is the row 10 to 13.
  Feed(*node, Parameters().Section("detector").Int("Range_cm", 55).Int("SensitivityLevel", 1).Build());
  EXPECT_EQ(flow.Block().detector.LastRangeBin, 1);
  EXPECT_EQ(Thresholds(), (std::vector<uint16_t>{10, 11, 12, 13}));
  // Other sections are not looked at.
  Feed(*node, Parameters().Section("other").Int("Range_cm", 100).Build());
  // Had the 100 cm been read, the bin would be back at 3.
  EXPECT_EQ(flow.Block().detector.LastRangeBin, 1);

  // A value that cannot be applied is refused and changes nothing.
  EXPECT_THROW(Feed(*node, Parameters().Section("detector").Int("SensitivityLevel", 9).Build()),
               FlowConfigurationError);
  // Only three levels exist, so level 9 has no row; the thresholds of level 1 stay in force.
  EXPECT_EQ(Thresholds(), (std::vector<uint16_t>{10, 11, 12, 13}));
}

// Counterpart of the test above: the same 55 cm that moved the last bin to 1 there leaves it at 3
// here, where the flag was never set.
TEST_F(DetectorSettingsTest, StateChangesAreIgnoredWithoutTheFlag) {
  FlowNodePtr node = flow.Make("NodeletWrapper_detector");
  NodeletFlow::Configure(*node, Detector(), {kOwn});
  node->BuildUp();
  Feed(*node, Parameters().Section("detector").Int("Range_cm", 55).Build());
  EXPECT_EQ(flow.Block().detector.LastRangeBin, 3);
}

TEST_F(DetectorSettingsTest, DamagedStateChangesAreRefusedBeforeUse) {
  FlowNodePtr node = flow.Make("NodeletWrapper_detector");
  // The flag sits in the section "NodeletWrapper" although the list names only the own section.
  NodeletFlow::Configure(*node,
                         Detector().Section("NodeletWrapper").Flag(Fnv1a("ApplyStateChanges"), true), {kOwn});
  node->BuildUp();
  // An intact change to 55 cm would move the last bin to 1, so a bin still at 3 after the
  // exception shows that nothing of the damaged set was applied. Byte 4 follows the four bytes of
  // the size prefix and is the lowest byte of the root offset.
  auto changes = Parameters().Section("detector").Int("Range_cm", 55).Build();
  changes[4] = 0xF0;  // the root offset now points far outside
  EXPECT_THROW(Feed(*node, changes), FlowProcessError);
  EXPECT_EQ(flow.Block().detector.LastRangeBin, 3);
  // Too short to hold a set at all: none, as for every reader of frames.
  EXPECT_EQ(Feed(*node, {0, 0, 0, 0}), ProcessResult::Continue);
}

// The row length comes from the shape's second number: level 3 starts at element (3 - 1) * 4 = 8,
// which holds 30.
TEST_F(DetectorSettingsTest, ThresholdRowsFollowTheSecondDimension) {
  // Shape [3, 4] over 12 elements: three rows of four, the third applied.
  FlowNodePtr node = flow.Make("NodeletWrapper_detector");
  NodeletFlow::Configure(*node, Detector(), {kOwn});
  node->BuildUp();
  EXPECT_EQ(Thresholds(), (std::vector<uint16_t>{30, 31, 32, 33}));
  // Values keep their low 16 bits.
  NodeletFlow::Configure(*node, Detector().Ints("DetectorThresholds", {70000, -1, 5, 6}, {1, 4}).Int("SensitivityLevel", 1),
                         {kOwn});
  node->BuildUp();
  EXPECT_EQ(Thresholds(), (std::vector<uint16_t>{4464, 65535, 5, 6}));
}

}  // namespace
