/*
 * Drives the node through a harness, one row at a time, and compares the emitted frames with
 * values worked out by hand. NoiseMap supplies a complete parameter set that a test can override,
 * WriteRow builds a row of constant power, and Noise holds one node and feeds it frames of three
 * range bins. A frame with geometry has to come first, since freeze messages take effect only
 * after it has initialised the node.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/NoiseMap2D/NoiseMapNode.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/NoiseMap2D/UnitCircleHelper.h"
#include "Nodes/RangeDoppler/tests/RangeDopplerTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;
using Halvex::Algorithms::unitCircleHelper;

// Defined by CORVANE_SIZE_INFO in the node's source file; the linkage has to match for the names
// to meet.
extern "C" const char size_info_noisemap[];

namespace {

// Repeated as numbers rather than shared with the node, so a key changed on one side only no
// longer sets its value here.
constexpr uint32_t kUpdateFrequency = 0xbc2c4452;
constexpr uint32_t kPreInitDuration = 0x2046fa7c;
constexpr uint32_t kPreInitScale = 0x143becfc;
constexpr uint32_t kNoiseFloorInit = 0x7e366b5d;
constexpr uint32_t kMapSaturationMin = 0x3672e75c;
constexpr uint32_t kMapSaturationMax = 0x29ff73b6;
constexpr uint32_t kMapStepMin = 0xfad92c35;
constexpr uint32_t kMapStepMax = 0x5cf8cabe;
constexpr uint32_t kFloorStepMin = 0x31b30c81;
constexpr uint32_t kFloorStepMax = 0x9e63f052;
constexpr uint32_t kMapSmoothingStart = 0xd2be7314;
constexpr uint32_t kMapSmoothingEnd = 0x7410fd2c;
constexpr uint32_t kMapSmoothingRamp = 0x07e1c7b6;
constexpr uint32_t kFloorSmoothingStart = 0x8ef63114;
constexpr uint32_t kFloorSmoothingEnd = 0x0049072c;
constexpr uint32_t kMapIntervals = 0x34318872;
constexpr uint32_t kFrozenIntervals = 0x4dc5ea8e;
constexpr uint32_t kSkipFrozen = 0xbc88e113;
constexpr uint32_t kOutput2D = "OutputNoiseMap2D"_id;
constexpr uint32_t kFreezeIntervals = 0xe30b0535;
// 10 * log10(2), so as a scale or limit it stands for a power ratio of 2.
constexpr float kTwoInDecibels = 3.0103f;

// fs 20 Hz, N 16: the map intervals {-5, -1.25, 0, 5} Hz are bins 12..15 and 0..4,
// nine cells per range bin: bins 0..4 first, then 12..15.
TestParameterSet NoiseMap(int32_t updateFrequency = 1, float preInitDuration = 0.0f) {
  TestParameterSet set = RangeDopplerParameters({16, 16, 20.0f, 16});
  // The limits of 100 dB either way are out of reach of the powers used, so plain smoothing shows
  // unless a test narrows one. The map coefficient falls from 0.5 to 0.125 over 2 updates, a
  // factor of 0.5 each: the first update uses 0.25, later ones 0.125.
  set.Set(kNodeSection, kUpdateFrequency, Int32Value({updateFrequency}))
      .Set(kNodeSection, kPreInitDuration, FloatValue({preInitDuration}))
      .Set(kNodeSection, kPreInitScale, FloatValue({kTwoInDecibels}))
      .Set(kNodeSection, kNoiseFloorInit, FloatValue({0.0f}))
      .Set(kNodeSection, kMapSaturationMin, FloatValue({-100.0f}))
      .Set(kNodeSection, kMapSaturationMax, FloatValue({100.0f}))
      .Set(kNodeSection, kMapStepMin, FloatValue({-100.0f}))
      .Set(kNodeSection, kMapStepMax, FloatValue({100.0f}))
      .Set(kNodeSection, kFloorStepMin, FloatValue({-100.0f}))
      .Set(kNodeSection, kFloorStepMax, FloatValue({100.0f}))
      .Set(kNodeSection, kMapSmoothingStart, FloatValue({0.5f}))
      .Set(kNodeSection, kMapSmoothingEnd, FloatValue({0.125f}))
      .Set(kNodeSection, kMapSmoothingRamp, Int32Value({2}))
      .Set(kNodeSection, kFloorSmoothingStart, FloatValue({0.5f}))
      .Set(kNodeSection, kFloorSmoothingEnd, FloatValue({0.5f}))
      .Set(kNodeSection, kMapIntervals, FloatValue({-5.0f, -1.25f, 0.0f, 5.0f}));
  return set;
}

// Three range bins of 1 m starting at 0 m, so a range in metres and its bin index are the same
// number.
const frameConfig kGeometry{true, 3, 0.0f, 1.0f, 1};

// One range-Doppler row of 16 bins all holding `power`.
void WriteRow(SignalFrame& slot, int32_t bin, float power, bool geometry = false, std::size_t bins = 16,
              const frameConfig& zone = kGeometry) {
  const std::vector<float> row(bins, power);
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = geometry ? createStateChanges(fbb, zone) : StateChangesOffset{};
    // The counter 9 is what a test later expects back on the output frame.
    return BuildSignalFrameMultiArray(fbb, 9, 99, stateChanges, SIGNAL_SEMANTIC_RANGEDOPPLER,
                                      ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1}, {&bin, 1}},
                                      ArrayEntry<float>{ARRAY_SEMANTIC_RD_POWER, {1, bins}, row});
  });
}

struct Noise {
  NodeUnderTest node{"noisemap"};

  // One frame: rows for range bins 0..2 with power `power`; the results of each row.
  std::vector<ProcessResult> Frame(float power, bool geometry = false) {
    std::vector<ProcessResult> results;
    for (int32_t bin = 0; bin < 3; ++bin) {
      // Only the row of range bin 0 carries the geometry, as the node initialises on it before
      // processing that row.
      WriteRow(node.In(), bin, power, geometry && bin == 0);
      results.push_back(node.Process());
    }
    return results;
  }
  // Reads the output slot as last written, so after a frame that emits it gives the row of range
  // bin 2.
  std::vector<float> Cells() { return ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DATA); }
  // With the default shape an empty list is ignored by the node; a shape such as {1, 0} is needed
  // to release the ranges.
  void Freeze(std::vector<float> ranges, std::vector<uint16_t> shape = {}) {
    node.Message(TestParameterSet().Set("NoiseMapCtrl.fast"_id, kFreezeIntervals, FloatValue(ranges, shape)).Finish());
  }
};

TEST(UnitCircleHelperTest, FrequenciesMapToTheBinsOfTheirSide) {
  const unitCircleHelper circle(20.0f, 16);
  // At 20 Hz and 16 bins a step is 1.25 Hz. Clamping turns 3 Hz on the negative side into -1.25
  // Hz, bin 15, and 10 Hz on the positive side into 8.75 Hz, bin 7. 2 Hz is 1.6 steps and rounds
  // to bin 2. The value 5 is neither side and yields 0 Hz, bin 0.
  const struct {
    float frequency;
    Halvex::Algorithms::spectrumSide side;
    uint32_t bin;
  } cases[] = {
      {-10.0f, Halvex::Algorithms::NEGATIVE_SIDE, 8},  // exactly -fs/2: bin N/2
      {-50.0f, Halvex::Algorithms::NEGATIVE_SIDE, 8},  {0.0f, Halvex::Algorithms::NEGATIVE_SIDE, 15},
      {3.0f, Halvex::Algorithms::NEGATIVE_SIDE, 15},   {-5.0f, Halvex::Algorithms::NEGATIVE_SIDE, 12},
      {10.0f, Halvex::Algorithms::POSITIVE_SIDE, 7},   {-3.0f, Halvex::Algorithms::POSITIVE_SIDE, 0},
      {2.0f, Halvex::Algorithms::POSITIVE_SIDE, 2},    {6.0f, static_cast<Halvex::Algorithms::spectrumSide>(5), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(circle.calcDopplerIdx(c.frequency, c.side), c.bin) << c.frequency << " side " << c.side;
  }
  EXPECT_EQ(circle.calcDopplerIdxVector({-5.0f, -1.25f, 0.0f, 5.0f}),
            (Halvex::Algorithms::DopplerIntervals{12, 15, 0, 4}));
}

TEST(NoiseMapNodeTest, SizeRecordNamesTheNode) {
  char expected[64];
  // The size is padded with zeros to seven digits; taking sizeof here lets the test follow changes
  // to the class.
  std::snprintf(expected, sizeof(expected), "{SizeInfo:%07zu:noisemap}", sizeof(NoiseMapNode));
  EXPECT_STREQ(size_info_noisemap, expected);
}

TEST(NoiseMapNodeTest, PreInitialisedOnTheFirstFrameThenSmoothedOnEveryThirdFrame) {
  Noise n;
  // Updates are due on frames 1, 4 and 7. The frame without geometry sent first is not counted, as
  // the node returns before it looks at the range bin.
  n.node.Configure(NoiseMap(3));
  // Nothing before a frame brings the geometry.
  EXPECT_EQ(n.Frame(100.0f), std::vector<ProcessResult>(3, ProcessResult::Break));

  // Frame 1: cell = max(2 * 1, 2 * 4) = 8, then smoothed with 0.5 * 0.5: 0.75 * 8 + 0.25 * 4.
  EXPECT_EQ(n.Frame(4.0f, true), std::vector<ProcessResult>(3, ProcessResult::Continue));
  EXPECT_EQ(n.Cells().size(), 9u);
  for (const float cell : n.Cells()) {
    EXPECT_NEAR(cell, 7.0f, 1e-4f);
  }
  const auto* frame = ReadSignalFrame(n.node.Out());
  EXPECT_EQ(frame->counter(), 9u);
  EXPECT_EQ(ReadValues<uint32_t>(n.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX),
            (std::vector<uint32_t>{12, 15, 0, 4}));
  EXPECT_EQ(ReadValues<bool>(n.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_INITIALISED),
            std::vector<bool>{true});
  // Frames 2 and 3 leave the map; frame 4 smooths with the end coefficient 0.125.
  n.Frame(1000.0f);
  n.Frame(1000.0f);
  EXPECT_NEAR(n.Cells()[0], 7.0f, 1e-4f);
  n.Frame(4.0f);
  EXPECT_NEAR(n.Cells()[0], 0.875f * 7.0f + 0.125f * 4.0f, 1e-4f);
  n.Frame(1000.0f);
  n.Frame(1000.0f);
  n.Frame(4.0f);
  // On frame 7 the ramp is over and the coefficient stays at 0.125: 5.796875 + 0.5 = 6.296875.
  // Cell 8 is Doppler bin 15, so the negative side is covered too.
  EXPECT_NEAR(n.Cells()[8], 0.875f * 6.625f + 0.125f * 4.0f, 1e-4f);
}

TEST(NoiseMapNodeTest, NoiseFloorFollowsTheBandMeanWithinItsStepLimit) {
  // The noise floor starts at 1 and moves halfway to the mean power (4), at most doubling per update.
  for (const float stepMax : {100.0f, kTwoInDecibels}) {
    Noise n;
    auto parameters = NoiseMap(1);
    // The noise floor is sent in the map frame only, so the whole map has to be requested.
    parameters.Set(kNodeSection, kFloorStepMax, FloatValue({stepMax})).Set(kNodeSection, kOutput2D, BoolValue({1}));
    n.node.Configure(parameters);
    n.Frame(4.0f, true);
    const auto floor = ReadValues<float>(n.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_NOISEFLOOR);
    ASSERT_EQ(floor.size(), 1u);
    // Halfway from 1 to 4 is 2.5. With the step limited to a factor of 2 the floor stops at 1 * 2
    // = 2.
    EXPECT_NEAR(floor[0], stepMax > 50.0f ? 2.5f : 2.0f, 1e-4f);
  }
}

TEST(NoiseMapNodeTest, PreInitPhaseIsSilentUnlessTheWholeMapIsAsked) {
  // PreInitDuration 1.6 s over updates every 16 frames at 20 Hz: P = 3 updates.
  Noise quiet;
  // Frames 1 and 2 bring two of the 3 updates wanted, so their rows are held back; frame 3 is the
  // first to emit.
  quiet.node.Configure(NoiseMap(1, 1.6f));
  EXPECT_EQ(quiet.Frame(4.0f, true), std::vector<ProcessResult>(3, ProcessResult::Break));
  EXPECT_EQ(quiet.Frame(4.0f), std::vector<ProcessResult>(3, ProcessResult::Break));
  // The first emitted row carries the geometry; later rows carry none.
  WriteRow(quiet.node.In(), 0, 4.0f);
  ASSERT_EQ(quiet.node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadFrameConfig(GetStateChanges(ReadSignalFrame(quiet.node.Out()))).numberOfBins, 3);
  WriteRow(quiet.node.In(), 1, 4.0f);
  ASSERT_EQ(quiet.node.Process(), ProcessResult::Continue);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(quiet.node.Out())), nullptr);

  Noise full;
  auto parameters = NoiseMap(1, 1.6f);
  parameters.Set(kNodeSection, kOutput2D, BoolValue({1}));
  full.node.Configure(parameters);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(full.Frame(4.0f, frame == 0), std::vector<ProcessResult>(3, ProcessResult::Continue));
    const auto initialised =
        ReadValues<bool>(full.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_INITIALISED);
    // Here the frames go out from the start, and the flag alone tells a reader whether the map has
    // had its 3 updates.
    EXPECT_EQ(initialised, std::vector<bool>{frame == 2}) << frame;
    // Read after the row of range bin 2, whose output is the map frame: 3 range bins of 9 cells.
    EXPECT_EQ(ReadShape(full.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_2D),
              (std::vector<uint16_t>{3, 9}));
    const auto map = ReadValues<float>(full.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_2D);
    EXPECT_EQ(map.size(), 27u);
    EXPECT_EQ(ReadValues<uint32_t>(full.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NODELET_ID),
              std::vector<uint32_t>{77});
  }
  // Rows of a cycle broken off before its last bin are dropped when the next one begins.
  for (int32_t bin = 0; bin < 2; ++bin) {
    WriteRow(full.node.In(), bin, 4.0f);
    ASSERT_EQ(full.node.Process(), ProcessResult::Continue);
  }
  full.Frame(4.0f);
  // Keeping the two stray rows would give 5 * 9 = 45 values.
  EXPECT_EQ(ReadValues<float>(full.node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_2D).size(), 27u);
}

TEST(NoiseMapNodeTest, FrozenRangesStopAdaptingOrAdaptInTheFrozenDopplerBins) {
  for (const bool skip : {true, false}) {
    Noise n;
    auto parameters = NoiseMap(1);
    // Frozen intervals: bins 14..15 (cells 5, 6) and 0..1 (cells 0, 1).
    parameters.Set(kNodeSection, kSkipFrozen, BoolValue({skip}))
        .Set(kNodeSection, kFrozenIntervals, FloatValue({-2.5f, -1.25f, 0.0f, 1.25f}));
    n.node.Configure(parameters);
    // Brings the cells to 7, well below the 20 that the checks use to tell adapted cells from
    // frozen ones.
    n.Frame(4.0f, true);
    // Ranges 1.0 to 2.0 m: bins 1 and 2; the odd 5.0 is ignored.
    n.Freeze({1.0f, 2.0f, 5.0f});
    std::vector<std::vector<float>> before;
    // Rows are sent one by one because Frame would leave only the last output to read.
    for (int32_t bin = 0; bin < 3; ++bin) {
      WriteRow(n.node.In(), bin, 400.0f);
      ASSERT_EQ(n.node.Process(), ProcessResult::Continue);
      before.push_back(n.Cells());
    }
    EXPECT_GT(before[0][3], 20.0f);  // bin 0 adapts: 0.875 * 7 + 0.125 * 400
    for (std::size_t cell = 0; cell < 9; ++cell) {
      // With skip set, a frozen range bin keeps all its cells. Without it the frozen Doppler
      // intervals still adapt, written from the start of their side: bins 14 and 15 go to cells 5
      // and 6, not to cells 7 and 8, which hold them in a range bin that is not frozen.
      const bool adapts = !skip && (cell == 0 || cell == 1 || cell == 5 || cell == 6);
      EXPECT_EQ(before[2][cell] > 20.0f, adapts) << "skip " << skip << " cell " << cell;
    }

    // An empty interval list of shape {1, 0} releases every range.
    n.Freeze({}, {1, 0});
    n.Frame(400.0f);
    EXPECT_GT(n.Cells()[3], 20.0f);
  }
}

TEST(NoiseMapNodeTest, FreezeLimitsReachBeyondRangeBin255) {
  // 300 bins of 1 m: freezing 280 m must not freeze bin 24 (280 held in 8 bits).
  const frameConfig zone{true, 300, 0.0f, 1.0f, 1};
  NodeUnderTest node("noisemap");
  node.Configure(NoiseMap(1));
  const auto frame = [&](float power, bool geometry) {
    std::vector<std::vector<float>> cells;
    for (int32_t bin = 0; bin < 300; ++bin) {
      WriteRow(node.In(), bin, power, geometry && bin == 0, 16, zone);
      EXPECT_EQ(node.Process(), ProcessResult::Continue);
      cells.push_back(ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DATA));
    }
    return cells;
  };
  const auto before = frame(4.0f, true);
  // Equal limits freeze exactly one range bin.
  node.Message(TestParameterSet().Set("NoiseMapCtrl.fast"_id, kFreezeIntervals, FloatValue({280.0f, 280.0f})).Finish());
  const auto after = frame(400.0f, false);
  // Cell 3 (Doppler bin 3) lies outside the default frozen Doppler intervals.
  EXPECT_EQ(after[280][3], before[280][3]);
  // Bin 24 is 280 modulo 256. Bin 279 is the neighbour, which would stay still if the interval
  // took in a bin too many.
  EXPECT_GT(after[24][3], 20.0f);
  EXPECT_GT(after[279][3], 20.0f);
}

TEST(NoiseMapNodeTest, FreezeMessagesWithoutTheirListOrWithTooManyLimits) {
  Noise n;
  n.node.Configure(NoiseMap(1));
  n.Freeze({0.0f, 5.0f});  // before initialisation a message is read as parameters only
  n.Frame(4.0f, true);
  n.Frame(400.0f);
  // 0.875 * 7 + 0.125 * 400 = 56.125, so the message sent before initialisation froze nothing.
  EXPECT_GT(n.Cells()[3], 20.0f);
  // 5 m lies past the last bin and is clamped to bin 2, so all three range bins are frozen.
  n.Freeze({0.0f, 5.0f});
  n.Freeze({});  // without a shape: ignored, the ranges stay frozen
  n.node.Message(TestParameterSet().Set("NoiseMapCtrl.slow"_id, kFreezeIntervals, FloatValue({})).Finish());
  // Doppler bin 3 is outside the (default) frozen intervals, so its cells keep their value.
  const float frozen = n.Cells()[3];
  n.Frame(4.0f);
  // Had one of the empty lists released the ranges, the cell would have moved from 56.125 to about
  // 49.6.
  EXPECT_EQ(n.Cells()[3], frozen);
  EXPECT_THROW(n.Freeze(std::vector<float>(21, 1.0f)), FlowConfigurationError);
}

TEST(NoiseMapNodeTest, BadSettingsAndRowsAreRefused) {
  // Each case spoils one thing in an otherwise working setup, a parameter or the input row, and
  // gives the exact message expected. The frozen interval of -10 to -1.25 Hz covers bins 8 to 15,
  // longer than the map's 12 to 15; the short row has 8 values where the transform length is 16.
  struct Case {
    const char* name;
    std::function<void(TestParameterSet&)> configure;
    std::function<void(SignalFrame&)> write;
    std::string error;
  } cases[] = {
      {"update frequency 0", [](TestParameterSet& p) { p.Set(kNodeSection, kUpdateFrequency, Int32Value({0})); },
       [](SignalFrame& s) { WriteRow(s, 0, 1.0f, true); }, "UpdateFrequency in noisemap node must be at least 1"},
      {"frozen interval longer than the map's",
       [](TestParameterSet& p) { p.Set(kNodeSection, kFrozenIntervals, FloatValue({-10.0f, -1.25f, 0.0f, 1.0f})); },
       [](SignalFrame& s) { WriteRow(s, 0, 1.0f, true); },
       "FrozenDopplerIntervals in noisemap node must not be longer than NoiseMapDopplerIntervals"},
      {"incomplete range-Doppler parameters",
       [](TestParameterSet& p) { p.Set(kNodeSection, 3525455930, Int32Value({0})); },
       [](SignalFrame& s) { WriteRow(s, 0, 1.0f, true); }, "not all rangedoppler parameters set in noisemap2d node"},
      {"more range bins than a map's shape can state", [](TestParameterSet&) {},
       [](SignalFrame& s) { WriteRow(s, 0, 1.0f, true, 16, frameConfig{true, 65536, 0.0f, 1.0f, 1}); },
       "noisemap: frame configuration must hold 1 to 65535 range bins, not 65536"},
      {"FFT size beyond the largest transform",
       [](TestParameterSet& p) { p.Set(kNodeSection, 3525455930, Int32Value({8192})); },
       [](SignalFrame& s) { WriteRow(s, 0, 1.0f, true); }, "noisemap node: FFTSize must lie between 1 and 4096"},
      {"short row", [](TestParameterSet&) {}, [](SignalFrame& s) { WriteRow(s, 0, 1.0f, true, 8); },
       "noisemap node: power row holds fewer values than the FFT size"},
      {"range bin beyond the map", [](TestParameterSet&) {}, [](SignalFrame& s) { WriteRow(s, 3, 1.0f, true); },
       "noisemap node: range bin 3 lies outside the map of 3 range bins"},
      {"no range bin", [](TestParameterSet&) {},
       [](SignalFrame& s) {
         // Carries the geometry and a power row, so initialisation succeeds and the absent range
         // bin is what fails.
         WriteSignalFrame(s, [](flatbuffers::FlatBufferBuilder& fbb) {
           return BuildSignalFrame(fbb, {1, 16}, 1, 1, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER,
                                   std::vector<float>(16), createStateChanges(fbb, kGeometry));
         });
       },
       "bad rangebin data"},
      {"no power row", [](TestParameterSet&) {},
       [](SignalFrame& s) {
         WriteSignalFrame(s, [](flatbuffers::FlatBufferBuilder& fbb) {
           return BuildSignalFrame(fbb, {1}, 1, 1, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RANGEBIN_INT32,
                                   std::vector<int32_t>{0}, createStateChanges(fbb, kGeometry));
         });
       },
       "FSB expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h"},
  };
  for (const Case& c : cases) {
    // A new node per case, so that no case inherits the parameters of the one before.
    NodeUnderTest node("noisemap");
    auto parameters = NoiseMap(1);
    c.configure(parameters);
    // Bad parameters raise no error yet; they are judged when the first row starts the
    // initialisation, so errors of both kinds are expected from Process.
    node.Configure(parameters);
    c.write(node.In());
    try {
      node.Process();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.error) << c.name;
    }
  }
}

}  // namespace
