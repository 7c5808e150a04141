// Parameters of the nodelet wrappers: the shared block's fields, the checks
// of values the block cannot hold, and the reading order of sections.
#include <gtest/gtest.h>

#include <string>

#include "Core/Errors.h"
#include "NodeletTestFlow.h"
#include "Nodes/File/tests/LogCapture.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Nodelet;
using Halvex::Corvane::Nodelet::Testing::NodeletFlow;
using Halvex::Corvane::Nodelet::Testing::Parameters;

constexpr uint32_t kOwn = Fnv1a("own");

// One wrapper and one shared block per test. Within a test, values from earlier Configure calls
// stay in the block, and several tests build on that.
class NodeletSettingsTest : public ::testing::Test {
 protected:
  void Configure(const Parameters& parameters, std::vector<uint32_t> sections = {kOwn}) {
    NodeletFlow::Configure(*node, parameters, std::move(sections));
  }
  // Configuration errors come back as text; "accepted" means that the parameters were taken.
  std::string Refusal(const Parameters& parameters) {
    try {
      Configure(parameters);
    } catch (const FlowConfigurationError& error) {
      return error.what();
    }
    return "accepted";
  }

  // The flow is declared before the node because members are initialised in this order and the
  // node is made from the flow.
  NodeletFlow flow;
  FlowNodePtr node = flow.Make("NodeletWrapper_apn");
};

TEST_F(NodeletSettingsTest, FillsTheSharedBlockAtItsOffsets) {
  // Several values are chosen to be changed on the way: RangeBins, RefBin and the last filter
  // coefficient are 300, which leaves 44 in a byte, and Enable 7 is stored as 1. Weight B equals
  // weight A, the largest value it may have.
  Configure(Parameters()
                .Section(kOwn)
                .Int("RangeBins", 300)
                .Int("DecimFactor", 8)
                .Int("NormFactor", 255)
                .Ints("DecimFilter", {1, -2, 3, -4, 5, 127, 5, -4, 3, -2, 300})
                .Int("RefBin", 300)
                .Int("Enable", 7)
                .Int("StaticRemovalWeightFactor", 16)
                .Int(3949566030u, 4)  // StaticRemovalInitFrames under its fixed key
                .Int("StaticRemovalSampleShift", 2)
                .Int("IIRWeightA", 32)
                .Int("IIRWeightB", 32)
                .Int("IIRInitFilter", 5)
                .Ints("M", {2, 3})
                .Ints("N", {4, 5})
                .Int("AppLogicNearBin", 9)        // under its name's hash
                .Int(1013883367u, 2)              // AppLogicApproachBins, fixed
                .Int("DetectorOccupancyN", 15)
                .Int("DetectorOccupancyM", 6)
                .Int(1565192476u, 3)              // AppLogicOccupancyRangeMargin, fixed
                .Ints("AppLogicOccupancyM", {1, 12})
                .Ints("AppLogicOccupancyN", {6, 12})
                .Int("FirstRangeBin", 1)
                .Int("LastRangeBin", 22));
  // Reads the block as plain bytes, so the test pins down the layout itself; moving a field would
  // fail here even if the code using its name still worked.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&flow.Block());
  // Pairs of byte offset and value. Offset 24 holds the cut RangeBins and 11 the cut RefBin. The
  // filter starts at 94, so its second coefficient, -2, is 254 at 95, the middle one, 127, is at
  // 99 and the last is at 104.
  const std::vector<std::pair<int, int>> expected = {
      {0, 8},   {9, 255},  {10, 1},  {11, 44}, {12, 16}, {13, 4},  {14, 2},  {15, 32}, {16, 32}, {17, 5},
      {18, 2},  {19, 3},   {20, 4},  {21, 5},  {22, 9},  {23, 2},  {24, 44}, {25, 15}, {26, 6},  {27, 3},
      {28, 1},  {29, 12},  {30, 6},  {31, 12}, {44, 1},  {45, 22}, {94, 1},  {95, 254}, {99, 127}, {104, 44}};
  for (const auto& [offset, value] : expected) {
    EXPECT_EQ(bytes[offset], value) << "offset " << offset;
  }
  const rw_config_t& block = flow.Block();
  // Both addresses must lie inside the block itself: the filter at 94 and the detector part at 40,
  // four bytes ahead of the FirstRangeBin found at 44.
  EXPECT_EQ(static_cast<const void*>(block.decim_filter), bytes + 94);
  EXPECT_EQ(static_cast<const void*>(block.detector_config), bytes + 40);
}

TEST_F(NodeletSettingsTest, RefusesWhatTheBlockCannotHold) {
  // The power of two is checked before the size: 256 and 512 pass the first check and fail the
  // second, while 0, 3 and -4 fail the first. Weight B is tried one step outside both ends of 0 to
  // A. Lists must have exactly the block's length, so both one too few and one too many are
  // refused. Thresholds need two dimensions, and a bin count of 0 is no valid row length.
  const std::pair<Parameters, std::string> cases[] = {
      {Parameters().Section(kOwn).Int("DecimFactor", 0), "Range decimation factor is not a power of two: 0"},
      {Parameters().Section(kOwn).Int("DecimFactor", 3), "Range decimation factor is not a power of two: 3"},
      {Parameters().Section(kOwn).Int("DecimFactor", -4), "Range decimation factor is not a power of two: -4"},
      {Parameters().Section(kOwn).Int("DecimFactor", 256), "Range decimation factor is larger than 128: 256"},
      {Parameters().Section(kOwn).Int("NormFactor", -1), "Normalization factor is not uint8: -1"},
      {Parameters().Section(kOwn).Int("NormFactor", 0), "Normalization factor must not be 0"},
      {Parameters().Section(kOwn).Int("StaticRemovalWeightFactor", 6),
       "DC removal weight factor is not a power of two: 6"},
      {Parameters().Section(kOwn).Int("StaticRemovalWeightFactor", 512), "DC removal weight factor is larger than 128: 512"},
      {Parameters().Section(kOwn).Int("IIRWeightA", 1024), "IIR Smoothing weight A is larger than 128: 1024"},
      {Parameters().Section(kOwn).Int("IIRWeightA", 16).Int("IIRWeightB", 17),
       "IIR Smoothing weight B needs to be an int8 value between 0 and A = 16"},
      {Parameters().Section(kOwn).Int("IIRWeightA", 16).Int("IIRWeightB", -1),
       "IIR Smoothing weight B needs to be an int8 value between 0 and A = 16"},
      {Parameters().Section(kOwn).Ints("DecimFilter", std::vector<int32_t>(10, 1)),
       "Number of range decimation filter coefficients in 8051 static configuration: 11. "
       "Number of configured coefficients: 10"},
      {Parameters().Section(kOwn).Ints("M", {1}),
       "Number of M elements in 8051 static configuration: 2. Number of configured M: 1"},
      {Parameters().Section(kOwn).Ints("AppLogicOccupancyN", {1, 2, 3}),
       "Number of AppLogicOccupancyN elements in 8051 static configuration: 2. Number of configured "
       "AppLogicOccupancyN: 3"},
      {Parameters().Section(kOwn).Int("DetectorOccupancyN", 0), "DetectorOccupancyN must be 1 to 15: 0"},
      {Parameters().Section(kOwn).Int("DetectorOccupancyN", 16), "DetectorOccupancyN must be 1 to 15: 16"},
      {Parameters().Section(kOwn).Ints("DetectorThresholds", {1, 2, 3}),
       "DetectorThresholds needs the shape [levels, bins] with at least one bin"},
      {Parameters().Section(kOwn).Ints("DetectorThresholds", {1, 2, 3}, {3, 0}),
       "DetectorThresholds needs the shape [levels, bins] with at least one bin"},
  };
  for (const auto& [parameters, message] : cases) {
    // The cases share one node and block, so each has to bring along what makes it fail, such as
    // weight A = 16 next to a bad weight B.
    EXPECT_EQ(Refusal(parameters), message);
  }
}

TEST_F(NodeletSettingsTest, AValueItsFieldCannotHoldIsStoredCutWithAWarning) {
  // What is stored follows from the field's width and sign: 300 - 256 = 44, -1 becomes 255 in an
  // unsigned byte, 200 - 256 = -56 in a signed one, 100000 - 65536 = 34464 and 40000 - 65536 =
  // -25536. Unlike the refusals above, these values are accepted.
  const std::pair<Parameters, std::string> cases[] = {
      {Parameters().Section(kOwn).Int("RefBin", 300),
       "RefBin value 300 does not fit its 8-bit field and is stored as 44"},
      {Parameters().Section(kOwn).Int(3949566030u, -1),
       "StaticRemovalInitFrames value -1 does not fit its 8-bit field and is stored as 255"},
      {Parameters().Section(kOwn).Ints("DecimFilter", {1, 2, 3, 4, 5, 200, 5, 4, 3, 2, 300}),
       "DecimFilter value 200 does not fit its 8-bit field and is stored as -56"},
      {Parameters().Section(kOwn).Ints("DetectorThresholds", {100000, 100000, 65535, 0}, {2, 2}),
       "DetectorThresholds value 100000 does not fit its 16-bit field and is stored as 34464"},
      {Parameters().Section(kOwn).Ints("RangeLookUpTable", {25, 40000}),
       "RangeLookUpTable value 40000 does not fit its 16-bit field and is stored as -25536"},
  };
  for (const auto& [parameters, warning] : cases) {
    // A new capture per case, so warnings of the previous one are not counted.
    Halvex::Corvane::Testing::LogCapture log;
    Configure(parameters);
    // The list must hold exactly one entry. The filter case has two values that do not fit, 200
    // and 300, and only the first is named; the thresholds repeat 100000 and still warn once.
    EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>{warning}) << "one warning per key";
  }
  // Values that fit, the largest threshold included, pass without a word;
  // RangeBins keeps its whole value in the node and is not cut there.
  Halvex::Corvane::Testing::LogCapture log;
  // These are the limits of the fields: 255 for a byte, 65535 for an unsigned threshold, -32768
  // and 32767 for a signed table entry.
  Configure(Parameters()
                .Section(kOwn)
                .Int("RangeBins", 300)
                .Int("RefBin", 255)
                .Ints("DetectorThresholds", {65535, 0}, {1, 2})
                .Ints("RangeLookUpTable", {-32768, 32767}));
  EXPECT_TRUE(log.At(LogLevel::Warning).empty());
}

TEST_F(NodeletSettingsTest, AFailedCheckKeepsWhatWasReadBeforeIt) {
  // Gives the block known values first, so that the second call shows which fields it reached.
  Configure(Parameters().Section(kOwn).Int("DecimFactor", 8).Int("IIRWeightA", 4).Int("IIRWeightB", 3));
  // RangeBins and DecimFactor are stored before NormFactor 300 is refused; the exception then ends
  // the reading. Nothing is rolled back, so after a refusal the block holds a mix of new and
  // earlier values.
  EXPECT_EQ(Refusal(Parameters()
                        .Section(kOwn)
                        .Int("RangeBins", 50)
                        .Int("DecimFactor", 2)
                        .Int("NormFactor", 300)
                        .Int("RefBin", 9)),
            "Normalization factor is not uint8: 300");
  EXPECT_EQ(flow.Block().RangeBins, 50);
  EXPECT_EQ(flow.Block().DecimFactor, 2);
  // Still the initial 0: the 9 stands behind the value that failed.
  EXPECT_EQ(flow.Block().RefBin, 0) << "read after the failed key";
  EXPECT_EQ(flow.Block().IIRWeightB, 3) << "kept from the earlier call";
}

TEST_F(NodeletSettingsTest, LaterSectionsOverrideAndMissingOnesChangeNothing) {
  // Sections are applied in the order of the list, so RefBin goes from 3 to 7. The section
  // "absent" is skipped without an error, and the Float under "Enable" does not replace the Int of
  // the first section.
  Configure(Parameters()
                .Section("first")
                .Int("RefBin", 3)
                .Int("Enable", 1)
                .Section("second")
                .Int("RefBin", 7)
                .Float("Enable", 0.0f),  // another type is ignored
            {Fnv1a("first"), Fnv1a("absent"), Fnv1a("second")});
  EXPECT_EQ(flow.Block().RefBin, 7);
  EXPECT_EQ(flow.Block().Enable, 1);
  // Sections not in the list are not read.
  Configure(Parameters().Section("other").Int("RefBin", 1), {Fnv1a("first")});
  // The list names "first", but the parameters contain only "other", so nothing is read and the 7
  // from the earlier call remains.
  EXPECT_EQ(flow.Block().RefBin, 7);
}

TEST_F(NodeletSettingsTest, BlockIsSharedByEveryWrapperOfTheFlow) {
  FlowNodePtr detector = flow.Make("NodeletWrapper_detector");
  // Two wrappers write different fields. The second call must neither clear the block nor get one
  // of its own, or RefBin 12 would be lost.
  NodeletFlow::Configure(*detector, Parameters().Section(kOwn).Int("RefBin", 12), {kOwn});
  Configure(Parameters().Section(kOwn).Int("Enable", 1));
  EXPECT_EQ(flow.Block().RefBin, 12);
  EXPECT_EQ(flow.Block().Enable, 1);
}

TEST(NodeletSettingsBlock, AMissingOrSmallerBlockIsRefused) {
  // The arguments are the block's size and alignment. 256 bytes are too few, and the refusal comes
  // as soon as a parameter is to be stored.
  NodeletFlow small(256, 16);
  FlowNodePtr node = small.Make("NodeletWrapper_apn");
  EXPECT_THROW(NodeletFlow::Configure(*node, Parameters().Section(kOwn).Int("RefBin", 1), {kOwn}),
               FlowSharedMemoryServiceError);
  // Here the size is sufficient but an alignment of 4 is not. No parameters are given, so this
  // also shows that BuildUp asks for the block by itself.
  NodeletFlow loose(512, 4);
  node = loose.Make("NodeletWrapper_apn");
  EXPECT_THROW(node->BuildUp(), FlowSharedMemoryServiceError);
}

}  // namespace
