/*
 * Runs the node on hand-made frames and checks the crossings, the Break results and the errors it
 * gives. Settings becomes a parameter set, RdArrays and NoiseArrays fill the two input frames, and
 * Crossings reads the output back into comparable rows. Inputs name cells by transform index,
 * while expected Doppler values are centred. A node keeps its geometry and map count between
 * calls, so the rows within a test depend on their order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/RangeDoppler/tests/RangeDopplerTestSupport.h"
#include "Nodes/Thresholding2D/Thresholding2DSemantics.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr int32_t kN = 64;
// Written as numbers, so the tests notice when the node looks for its breakpoints under other
// keys.
constexpr uint32_t kDbVec = 1409029589;
constexpr uint32_t kRangeVec = 2558272920;

// By default the threshold is 10 dB at every range, a factor of 10, so with noise 1 a power of 11
// crosses and 0 does not. The limits of 60 equal the module's number of records.
struct Settings {
  std::vector<float> dB{10.0f, 10.0f};
  std::vector<float> ranges{0.0f, 10.0f};
  int32_t maxPerBin = 60;
  int32_t maxDetections = 60;
  int32_t rangeStride = 1;
  int32_t dopplerStride = 1;
};

TestParameterSet Parameters(const Settings& s) {
  // The FFT size must match the length of the power rows, or the node refuses them.
  RangeDopplerGeometry rd;
  rd.fftSize = kN;
  TestParameterSet set = RangeDopplerParameters(rd);
  set.Set(kNodeSection, kDbVec, FloatValue(s.dB))
      .Set(kNodeSection, kRangeVec, FloatValue(s.ranges))
      .Set(kNodeSection, Fnv1a("MaxNumDetsPerRangeBin"), Int32Value({s.maxPerBin}))
      .Set(kNodeSection, Fnv1a("MaxNumDetections"), Int32Value({s.maxDetections}))
      .Set(kNodeSection, Fnv1a("Stride_Range"), Int32Value({s.rangeStride}))
      .Set(kNodeSection, Fnv1a("Stride_Doppler"), Int32Value({s.dopplerStride}));
  return set;
}

// Offset 0 and bin length 1 make the bin number equal to the range in metres.
const frameConfig kGeometry{true, 20, 0.0f, 1.0f, 1};

using Arrays = std::vector<std::pair<uint32_t, ValueBuilder>>;

// The shape is {1, cells}; the node compares the second dimension with its FFT size.
Arrays RdArrays(int32_t bin, const std::vector<float>& power) {
  return {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({bin}, {1})},
          {ARRAY_SEMANTIC_RD_POWER, FloatValue(power, {1, static_cast<uint16_t>(power.size())})}};
}

// Noise rows over the whole row except index 0: [1, N/2 - 1] and [N/2, N - 1].
constexpr std::array<uint32_t, 4> kIntervals{1, kN / 2 - 1, kN / 2, kN - 1};

Arrays NoiseArrays(int32_t bin, const std::vector<float>& noise, std::vector<uint32_t> intervals = {
                                                                      kIntervals.begin(), kIntervals.end()}) {
  return {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({bin}, {1})},
          {ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX, UInt32Value(intervals, {1, 4})},
          {ARRAY_SEMANTIC_NOISEMAP_DATA, FloatValue(noise, {1, static_cast<uint16_t>(noise.size())})}};
}

// The noise value of every examined transform index: positive side first.
std::vector<float> NoiseRow(float value, const std::array<uint32_t, 4>& iv = kIntervals) {
  // Both ends are inclusive: 31 + 32 = 63 values by default, one fewer than the row has cells, as
  // index 0 is left out.
  return std::vector<float>((iv[1] - iv[0] + 1) + (iv[3] - iv[2] + 1), value);
}

struct Crossing {
  int row;
  int doppler;  // centred
  float power;
  float noise;
  // Exact float comparison is enough, since power and noise are passed on unchanged and the
  // indices are small whole numbers.
  bool operator==(const Crossing& o) const {
    return row == o.row && doppler == o.doppler && power == o.power && noise == o.noise;
  }
};

std::ostream& operator<<(std::ostream& out, const Crossing& c) {
  return out << "{" << c.row << ", " << c.doppler << ", " << c.power << ", " << c.noise << "}";
}

std::vector<Crossing> Crossings(SignalFrame& slot) {
  const auto values = ReadValues<float>(slot, SIGNAL_SEMANTIC_THRESHOLDING2D, ARRAY_SEMANTIC_THRESHOLDING_LIST);
  // Checked on each read, so an empty list must also have the shape {0, 4}.
  EXPECT_EQ(ReadShape(slot, SIGNAL_SEMANTIC_THRESHOLDING2D, ARRAY_SEMANTIC_THRESHOLDING_LIST),
            (std::vector<uint16_t>{static_cast<uint16_t>(values.size() / 4), 4}));
  std::vector<Crossing> rows;
  for (std::size_t i = 0; i + 3 < values.size(); i += 4) {
    rows.push_back({static_cast<int>(values[i]), static_cast<int>(values[i + 1]), values[i + 2], values[i + 3]});
  }
  return rows;
}

class Thresholding2D {
 public:
  explicit Thresholding2D(const Settings& settings = {}) { node.Configure(Parameters(settings)); }

  // One range bin: the power row with `cells` set (transform index, power), noise 1.
  ProcessResult Row(int32_t bin, const std::vector<std::pair<int, float>>& cells, uint32_t counter = 1,
                    const frameConfig* geometry = &kGeometry) {
    // Cells that are not named have no power and stay below the default threshold.
    std::vector<float> power(kN, 0.0f);
    for (const auto& [index, value] : cells) {
      power[index] = value;
    }
    // The two timestamps differ so that a test can tell which input's was passed on. Only this
    // frame can carry the geometry; a null pointer leaves it out.
    WriteRawFrame(node.In(0), SIGNAL_SEMANTIC_RANGEDOPPLER, RdArrays(bin, power), counter, 100 + counter, geometry);
    WriteRawFrame(node.In(1), SIGNAL_SEMANTIC_NOISEMAP, NoiseArrays(bin, NoiseRow(1.0f)), counter, 200 + counter);
    return node.Process();
  }

  NodeUnderTest node{"thresholding2D", 2};
};

// Per-bin and per-map caps keep the strongest crossings, strongest first,
// with Doppler indices centred; a new map starts its count again.
TEST(Thresholding2DNodeTest, KeepsTheStrongestCrossingsOfEachBinAndMap) {
  Settings settings;
  settings.maxPerBin = 3;
  settings.maxDetections = 5;
  Thresholding2D t(settings);
  // The bin may keep three: after 20, 30 and 40 from the negative side, 50 pushes out the 20 at
  // index 3.
  ASSERT_EQ(t.Row(0, {{3, 20.0f}, {40, 50.0f}, {10, 30.0f}, {20, 40.0f}}, 7), ProcessResult::Continue);
  // With 64 cells, index 40 is centred to 8, 20 to 52 and 10 to 42.
  EXPECT_EQ(Crossings(t.node.Out()),
            (std::vector<Crossing>{{0, 8, 50.0f, 1.0f}, {0, 52, 40.0f, 1.0f}, {0, 42, 30.0f, 1.0f}}));
  const auto* first = ReadSignalFrame(t.node.Out());
  EXPECT_EQ(first->counter(), 7u);
  EXPECT_EQ(first->timestamp(), 207u);  // the last input's
  EXPECT_TRUE(ReadFrameConfig(GetStateChanges(first)).valid);
  EXPECT_EQ(ReadValues<uint32_t>(t.node.Out(), SIGNAL_SEMANTIC_THRESHOLDING2D, ARRAY_SEMANTIC_NODELET_ID),
            std::vector<uint32_t>{77});
  EXPECT_EQ(ReadValues<int32_t>(t.node.Out(), SIGNAL_SEMANTIC_THRESHOLDING2D, ARRAY_SEMANTIC_RANGEBIN_INT32),
            std::vector<int32_t>{0});

  // Three of the map's five places are used. 11 and 14 take the last two, 13 replaces 11, and 12
  // is dropped at once.
  ASSERT_EQ(t.Row(1, {{5, 11.0f}, {6, 14.0f}, {7, 13.0f}, {8, 12.0f}}, 8, nullptr), ProcessResult::Continue);
  EXPECT_EQ(Crossings(t.node.Out()), (std::vector<Crossing>{{1, 38, 14.0f, 1.0f}, {1, 39, 13.0f, 1.0f}}));
  // The geometry was already written with the first output frame.
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(t.node.Out())), nullptr);
  // With no place left, even a strong crossing enters the heap and leaves it again; crossings of
  // earlier bins are not given up for it.
  ASSERT_EQ(t.Row(2, {{5, 99.0f}}, 9, nullptr), ProcessResult::Continue);
  EXPECT_TRUE(Crossings(t.node.Out()).empty()) << "the map is full";

  // Bin 0 is the first examined bin here, which sets the map count back to 0.
  ASSERT_EQ(t.Row(0, {{5, 99.0f}}, 10, nullptr), ProcessResult::Continue);
  EXPECT_EQ(Crossings(t.node.Out()), (std::vector<Crossing>{{0, 37, 99.0f, 1.0f}})) << "a new map";
}

// The threshold follows the breakpoint table over range (from the first
// examined bin on), the noise row is read positive side first, and a cell
// with no noise always crosses.
TEST(Thresholding2DNodeTest, ComparesEachCellWithItsNoiseTimesTheRangeThreshold) {
  struct Case {
    std::string name;
    frameConfig geometry;
    std::vector<float> ranges;
    int32_t bin;
    float justBelow;  // power / noise just under the threshold of the bin
  };
  // 20 dB at 1 m and 10 dB at 5 m above the offset: 15 dB at 3 m, 22.5 dB at
  // 0 m (extrapolated).
  const Case cases[] = {
      {"3 m", {true, 20, 0.0f, 1.0f, 1}, {1.0f, 5.0f}, 3, 31.6f},
      {"0 m", {true, 20, 0.0f, 1.0f, 1}, {1.0f, 5.0f}, 0, 177.8f},
      // Examined bins start at -999.9 m, bin 100; the breakpoints lie at
      // bins 101 and 105, so bin 103 gets 15 dB.
      {"first examined bin beyond 0", {true, 200, -1100.0f, 1.0f, 1}, {-999.0f, -995.0f}, 103, 31.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.dB = {20.0f, 10.0f};
    settings.ranges = c.ranges;
    NodeUnderTest node("thresholding2D", 2);
    node.Configure(Parameters(settings));
    std::vector<float> power(kN, 0.0f);
    // Noise of 2 doubles the power needed: at 3 m the threshold is 2 × 31.62 = 63.25, so 63.2
    // fails and 64.46 crosses.
    std::vector<float> noise = NoiseRow(2.0f);
    power[kN / 2] = 2.0f * c.justBelow;           // first value of the positive side
    power[kN / 2 + 1] = 2.0f * c.justBelow * 1.02f;
    power[1] = 0.0f;                               // first value of the negative side
    // Index 32 of the noise row, behind the 32 positive-side values, belongs to transform index 1.
    noise[(kN - 1) - kN / 2 + 1] = 0.0f;           // 0 / 0 crosses
    WriteRawFrame(node.In(0), SIGNAL_SEMANTIC_RANGEDOPPLER, RdArrays(c.bin, power), 1, 1, &c.geometry);
    WriteRawFrame(node.In(1), SIGNAL_SEMANTIC_NOISEMAP, NoiseArrays(c.bin, noise), 1, 1);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto crossings = Crossings(node.Out());
    // Two and not three: cell N/2, just below the threshold, must be absent.
    ASSERT_EQ(crossings.size(), 2u);
    EXPECT_EQ(crossings[0].doppler, 1);  // transform index N/2 + 1
    EXPECT_EQ(crossings[1].doppler, kN / 2 + 1);
    EXPECT_EQ(crossings[1].power, 0.0f);
    EXPECT_EQ(crossings[1].noise, 0.0f);
  }
}

TEST(Thresholding2DNodeTest, StridesSkipRangeBinsAndDopplerCellsButEveryBinWritesAFrame) {
  Settings settings;
  settings.rangeStride = 2;
  settings.dopplerStride = 2;
  Thresholding2D t(settings);
  // 1 % 2 is not 0, so the bin is skipped, yet its empty frame is written.
  ASSERT_EQ(t.Row(1, {{5, 99.0f}}), ProcessResult::Continue);
  EXPECT_TRUE(Crossings(t.node.Out()).empty());
  // Examined: 1, 3, 5, ... of the negative side and 32, 34, ... of the positive.
  ASSERT_EQ(t.Row(2, {{5, 99.0f}, {6, 99.0f}, {33, 99.0f}, {34, 98.0f}}), ProcessResult::Continue);
  // Each interval steps from its own lower end, so 5 and 34 are met while 6 and 33 are not. They
  // are centred to 37 and 2.
  EXPECT_EQ(Crossings(t.node.Out()), (std::vector<Crossing>{{2, 37, 99.0f, 1.0f}, {2, 2, 98.0f, 1.0f}}));

  Settings none;
  // A limit of 0 means no crossings, not an unlimited number.
  none.maxPerBin = 0;
  Thresholding2D empty(none);
  ASSERT_EQ(empty.Row(0, {{5, 99.0f}}), ProcessResult::Continue);
  EXPECT_TRUE(Crossings(empty.node.Out()).empty());
}

TEST(Thresholding2DNodeTest, WritesNothingWithoutANoiseRowGeometryOrKnownSignal) {
  Thresholding2D t;
  // An empty input list ends the call before any frame is read.
  EXPECT_EQ(t.node.node->Process(t.node.frames, {}, t.node.output), ProcessResult::Break);
  std::vector<float> power(kN, 99.0f);
  // No geometry yet.
  EXPECT_EQ(t.Row(0, {{5, 99.0f}}, 1, nullptr), ProcessResult::Break);
  // A noise frame without data.
  WriteRawFrame(t.node.In(0), SIGNAL_SEMANTIC_RANGEDOPPLER, RdArrays(0, power), 1, 1, &kGeometry);
  // The bin and the intervals are valid and only the noise values are absent, which gives Break
  // and not an error.
  WriteRawFrame(t.node.In(1), SIGNAL_SEMANTIC_NOISEMAP,
                {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0})},
                 {ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX, UInt32Value({1, 31, 32, 63})}});
  EXPECT_EQ(t.node.Process(), ProcessResult::Break);
  // Another first signal.
  WriteRawFrame(t.node.In(1), kRadarJ5, {{kBasebandFloat, FloatValue({1, 2})}});
  EXPECT_EQ(t.node.Process(), ProcessResult::Break);
  // None of the calls above may have written to the output.
  EXPECT_EQ(t.node.Out().GetBuffer().size(), 0u);
}

TEST(Thresholding2DNodeTest, RefusesBrokenFramesAndSettings) {
  const std::vector<float> power(kN, 1.0f);
  const std::vector<float> noise = NoiseRow(1.0f);
  // The whole message is compared, so a case does not pass on some other error that happens to
  // come first.
  struct Case {
    std::string name;
    Arrays rd;
    Arrays noise;
    std::string error;
  };
  // Some sizes sit right at the limit: 62 noise values where 63 are needed, and an interval end of
  // 64 in a row of 64 cells. The latter case brings 200 noise values, so it cannot fail for want
  // of noise.
  const Case cases[] = {
      {"no RD range bin", {{ARRAY_SEMANTIC_RD_POWER, FloatValue(power, {1, kN})}}, NoiseArrays(0, noise),
       "bad rangebin data"},
      {"RD range bin as float", {{ARRAY_SEMANTIC_RANGEBIN_INT32, FloatValue({0})}}, NoiseArrays(0, noise),
       "Semantic has bad datatype."},
      {"power row of another length", RdArrays(0, std::vector<float>(32, 1.0f)), NoiseArrays(0, noise),
       "fftsize error"},
      {"power as Int32", {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0})}, {ARRAY_SEMANTIC_RD_POWER, Int32Value({1})}},
       NoiseArrays(0, noise), "Semantic has bad datatype."},
      {"no power row", {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0})}}, NoiseArrays(0, noise),
       "empty rangedoppler vector call to thresholding"},
      {"bins differ", RdArrays(1, power), NoiseArrays(0, noise), "rangebin from rd and nmap different"},
      {"no noise range bin", RdArrays(0, power), {{ARRAY_SEMANTIC_NOISEMAP_DATA, FloatValue(noise, {1, 63})}},
       "bad noisemap data"},
      {"no Doppler intervals", RdArrays(0, power),
       {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0})}, {ARRAY_SEMANTIC_NOISEMAP_DATA, FloatValue(noise, {1, 63})}},
       "missing doppler idx vector from noisemap"},
      {"three interval values", RdArrays(0, power),
       {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0})}, {ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX, UInt32Value({1, 2, 3})},
        {ARRAY_SEMANTIC_NOISEMAP_DATA, FloatValue(noise, {1, 63})}},
       "noisemap doppler intervals do not lie within the fftsize"},
      {"interval beyond the row", RdArrays(0, power), NoiseArrays(0, std::vector<float>(200, 1.0f), {1, 31, 32, 64}),
       "noisemap doppler intervals do not lie within the fftsize"},
      {"interval reversed", RdArrays(0, power), NoiseArrays(0, noise, {31, 1, 32, 63}),
       "noisemap doppler intervals do not lie within the fftsize"},
      {"noise row shorter than the intervals", RdArrays(0, power), NoiseArrays(0, std::vector<float>(62, 1.0f)),
       "noisemap data shorter than its doppler intervals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node for each case, so no geometry or count carries over. The power frame is read
    // first, so its errors appear before the noise frame is looked at.
    Thresholding2D t;
    WriteRawFrame(t.node.In(0), SIGNAL_SEMANTIC_RANGEDOPPLER, c.rd, 1, 1, &kGeometry);
    WriteRawFrame(t.node.In(1), SIGNAL_SEMANTIC_NOISEMAP, c.noise);
    try {
      t.node.Process();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }

  // Zero and negative strides are both refused, as the smallest allowed is 1.
  for (const auto& [key, value] : {std::pair{"Stride_Range", 0}, {"Stride_Doppler", 0}, {"Stride_Doppler", -2}}) {
    SCOPED_TRACE(key);
    NodeUnderTest node("thresholding2D", 2);
    EXPECT_THROW(node.Configure(OwnSection({{Fnv1a(key), Int32Value({value})}})), FlowConfigurationError);
    // The refused stride is not kept: later settings still apply.
    EXPECT_NO_THROW(node.Configure(OwnSection({{Fnv1a("MaxNumDetections"), Int32Value({5})}})));
  }
  // Refusals say what was refused (they once read "std::bad_alloc" and
  // "vector::at out of range").
  NodeUnderTest eleven("thresholding2D", 2);
  try {
    // Ten breakpoints fit; the eleventh must be reported with the parameter's name and both
    // numbers.
    eleven.Configure(OwnSection({{kDbVec, FloatValue(std::vector<float>(11, 1.0f))}}));
    ADD_FAILURE() << "eleven breakpoints taken";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "thresholding2D: dBVec holds 11 breakpoints, at most 10 are allowed");
  }

  // Configure accepts a single breakpoint. The error comes with the first geometry, when Process
  // builds the threshold table.
  Settings one;
  one.dB = {10.0f};
  one.ranges = {1.0f};
  Thresholding2D single(one);
  try {
    single.Row(0, {});
    ADD_FAILURE() << "one breakpoint taken";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "thresholding2D: RangeVec needs at least two breakpoints and dBVec a value for each, "
                               "not 1 and 1");
  }
}

}  // namespace
