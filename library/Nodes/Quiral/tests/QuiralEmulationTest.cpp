// The emulation nodes on hand-made frames: counter unpacking, frame and
// range summing, scaling, the first frame's state changes, the shuffler's
// channel assignment and normalisation, and the errors of bad frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/ParameterBuilder.h"
#include "Nodes/J5Common/ChipJ5.h"
#include "Nodes/Quiral/QuiralIds.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::QuiralIds;
namespace Serialization = Halvex::Serialization;

namespace {

// The defaults make the node a plain pass-through: the divisor (fps / decimation) x (rangeDecim x
// framesToSum) x downscale is (1 / 1) x (1 x 1) x 1 = 1, so one frame goes in and one comes out
// unscaled. A test changes the fields it is about and leaves the rest.
struct DecimatorSettings {
  int32_t decimation = 1;
  int32_t rangeDecim = 1;
  int32_t framesToSum = 1;
  float downscale = 1.0f;
  int32_t bytesPerCounter = 2;
  float fps = 1.0f;
};

// The settings are split over two sections: the four summing and scaling values belong to the
// node's own section, while the counter width and the frame rate are read from the chip's section.
// A node configured without its own section never gets to the chip values either.
TestParameterSet DecimatorParameters(const DecimatorSettings& s) {
  TestParameterSet set = OwnSection({{Ids::kDecimationFactorKey, Int32Value({s.decimation})},
                                     {Ids::kRangeDecimFactorKey, Int32Value({s.rangeDecim})},
                                     {Ids::kNumFramesToDecimateKey, Int32Value({s.framesToSum})},
                                     {Ids::kAdditionalDownscalingKey, FloatValue({s.downscale})}});
  // These two describe the data the chip delivers, so they sit where the J5 source keeps them and
  // the decimator has to look them up there.
  set.Set(kChipJ5Section, kBytesPerCounterKey, Int32Value({s.bytesPerCounter}))
      .Set(kChipJ5Section, kFpsKey, FloatValue({s.fps}));
  return set;
}

// Little-endian counters of `width` bytes, I and Q interleaved per bin.
std::vector<uint8_t> Counters(const std::vector<int64_t>& iq, int width) {
  std::vector<uint8_t> bytes;
  for (const int64_t value : iq) {
    // The cast to unsigned comes before the shift so that a negative counter gives its two's
    // complement bytes: -2 at width 2 becomes FE FF. Bytes above `width` are dropped, so a value
    // has to fit the width. With b at most 7 the shift stays below 64 bits.
    for (int b = 0; b < width; ++b) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b)));
  }
  return bytes;
}

// Writes one byte frame into an input slot. The shape is {bins, I/Q, bytes per counter}, and it
// must hold at least one entry because shape[0] also becomes the bin count of the geometry.
void WriteBytes(SignalFrame& slot, const std::vector<uint8_t>& bytes, std::vector<uint16_t> shape, uint32_t counter,
                uint64_t timestamp, bool geometry, uint32_t signal = Ids::kRadarJ5) {
  // The bin count is taken from the shape, so geometry written here agrees with its samples. Tests
  // that need the two to disagree build their frames themselves. 0.5 and 0.25 are the range offset
  // and bin length that are looked for again in the output.
  const frameConfig zone{true, shape[0], 0.5f, 0.25f, 1};
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // Without geometry the offset stays null and the frame carries no state changes; the node then
    // has to rely on what an earlier frame taught it.
    const auto changes = geometry ? createStateChanges(fbb, zone) : StateChangesOffset{};
    return BuildSignalFrame<uint8_t>(fbb, ArrayShape(shape), counter, timestamp, signal, Ids::kBasebandBytes, bytes,
                                     changes);
  });
}

// A configured and built decimator with a feeder for its input. BuildUp runs in the constructor,
// so settings the node refuses make the construction itself throw, which the test of refused
// settings relies on.
struct Decimator {
  explicit Decimator(const DecimatorSettings& settings) {
    node.Configure(DecimatorParameters(settings));
    node.node->BuildUp();
  }
  // A frame of bins given as (i, q) pairs; the geometry rides on the first.
  ProcessResult Feed(const std::vector<int64_t>& iq, int width = 2, uint64_t timestamp = 0) {
    const auto bins = static_cast<uint16_t>(iq.size() / 2);
    // Counted before writing, so the first fed frame has counter 1 and is the one with the
    // geometry. Frames a test writes into the slot directly don't count: the first Feed after them
    // still brings the geometry.
    ++fed;
    WriteBytes(node.In(), Counters(iq, width), {bins, 2, static_cast<uint16_t>(width)}, fed, timestamp, fed == 1);
    return node.Process();
  }
  std::vector<float> Output() { return ReadValues<float>(node.Out(), kRadarJ5, Ids::kBasebandFloat); }

  NodeUnderTest node{"QuiralEmulationDecimator"};
  uint32_t fed = 0;
};

TEST(QuiralEmulationDecimatorTest, CountersUnpackSignExtendedIntoIThenQRows) {
  // Each row takes a counter to the edge of its width or sign. At width 3, 00 00 80 is 0x800000,
  // which has the sign bit set and reads as -8388608, while FF FF 7F is the largest value,
  // 8388607. Both fit a float exactly, so the results can be compared with ==.
  const struct {
    int width;
    std::vector<uint8_t> bytes;  // one bin: I then Q
    float i, q;
  } cases[] = {
      {2, {0xFE, 0xFF, 0x01, 0x00}, -2.0f, 1.0f},
      {3, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, -8388608.0f, 8388607.0f},
      {1, {0x80, 0x7F}, -128.0f, 127.0f},
      {8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0}, -1.0f, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    DecimatorSettings settings;
    settings.bytesPerCounter = c.width;
    // A new node per width, since the width is fixed at BuildUp and the bin count is learned from
    // the first frame.
    Decimator decimator(settings);
    WriteBytes(decimator.node.In(), c.bytes, {1, 2, static_cast<uint16_t>(c.width)}, 1, 0, true);
    ASSERT_EQ(decimator.node.Process(), ProcessResult::Continue);
    EXPECT_EQ(decimator.Output(), (std::vector<float>{c.i, c.q}));
  }
}

TEST(QuiralEmulationDecimatorTest, SumsTheFirstFramesOfEachWindowAndScalesTheSum) {
  DecimatorSettings settings;
  settings.decimation = 4;
  settings.framesToSum = 2;
  settings.rangeDecim = 2;
  settings.fps = 8.0f;
  settings.downscale = 0.5f;  // divisor (8 / 4) x (2 x 2) x 0.5 = 4
  Decimator decimator(settings);
  // Bins 0, 1: I 1, 2 and Q 5, 6 per frame; frames 3 and 4 of a window are counted, not summed.
  std::vector<ProcessResult> results;
  for (int frame = 0; frame < 8; ++frame) {
    // Frames 2 and 3 of each window are a hundred times larger, so a single one of them slipping
    // into the sum would change the result far beyond rounding.
    const int64_t k = frame % 4 < 2 ? 1 : 100;
    results.push_back(decimator.Feed({1 * k, 5 * k, 2 * k, 6 * k}, 2, 1000 + frame));
    // The first window has to be checked inside the loop, because the frame that closes the second
    // window writes the same output slot again.
    if (frame == 3) {
      // Sums [2, 4 | 10, 12], range blocks of 2: [6, 6 | 22, 22], / 4.
      EXPECT_EQ(decimator.Output(), (std::vector<float>{1.5f, 1.5f, 5.5f, 5.5f}));
      const auto* out = ReadSignalFrame(decimator.node.Out());
      // The decimator numbers its own output: the input frame that closed the window had counter
      // 4.
      EXPECT_EQ(out->counter(), 1u);
      EXPECT_EQ(out->timestamp(), 1003u);  // the frame that closed the window
      // The geometry came with input frame 1, which ended in Break. The node has to keep it until
      // the window closes and pass it on with the first output frame.
      const auto* changes = GetStateChanges(out);
      ASSERT_NE(changes, nullptr);
      const frameConfig zone = ReadFrameConfig(changes);
      // Still 2 bins of the old length although the range factor is 2: range summing repeats the
      // block's sum in its bins instead of shortening the row.
      EXPECT_EQ(zone.numberOfBins, 2);
      EXPECT_EQ(zone.rangeOffset, 0.5f);
      EXPECT_EQ(zone.binLength, 0.25f);
      // The decimator announces its own settings downstream. The shuffler needs the number of
      // summed frames from this section to order and scale its channels.
      const auto* section = Serialization::FindSection(changes, Ids::kDecimatorSection);
      ASSERT_NE(section, nullptr);
      EXPECT_EQ(Serialization::FindParameter(section, Ids::kDecimationFactorKey)->value()->int32_data()->Get(0), 4);
      EXPECT_EQ(Serialization::FindParameter(section, Ids::kNumFramesToDecimateKey)->value()->int32_data()->Get(0), 2);
    }
  }
  EXPECT_EQ(results, (std::vector<ProcessResult>{ProcessResult::Break, ProcessResult::Break, ProcessResult::Break,
                                                 ProcessResult::Continue, ProcessResult::Break, ProcessResult::Break,
                                                 ProcessResult::Break, ProcessResult::Continue}));
  const auto* second = ReadSignalFrame(decimator.node.Out());
  EXPECT_EQ(second->counter(), 2u);
  // The state changes went out with the first output frame and are not repeated while nothing new
  // arrives.
  EXPECT_EQ(GetStateChanges(second), nullptr);
  // The same values as the first window, so the accumulator was cleared in between; without that
  // the sums would have doubled.
  EXPECT_EQ(decimator.Output(), (std::vector<float>{1.5f, 1.5f, 5.5f, 5.5f}));
}

TEST(QuiralEmulationDecimatorTest, RangeSummingWritesEachBlockSumIntoTheBlock) {
  DecimatorSettings settings;
  settings.rangeDecim = 2;
  settings.downscale = 0.5f;  // divisor 1 x 2 x 0.5 = 1
  Decimator decimator(settings);
  // Four bins with I 1, 2, 3, 4 and Q 5, 6, 7, 8. The blocks of two give 1 + 2 = 3 and 3 + 4 = 7
  // for I, 11 and 15 for Q, each written to both bins of its block.
  ASSERT_EQ(decimator.Feed({1, 5, 2, 6, 3, 7, 4, 8}), ProcessResult::Continue);
  EXPECT_EQ(decimator.Output(), (std::vector<float>{3, 3, 7, 7, 11, 11, 15, 15}));
}

TEST(QuiralEmulationDecimatorTest, FramesBeforeTheBinCountAreDroppedWithAWarning) {
  Decimator decimator(DecimatorSettings{});
  LogCapture log;
  WriteBytes(decimator.node.In(), Counters({1, 2}, 2), {1, 2, 2}, 1, 0, false);
  EXPECT_EQ(decimator.node.Process(), ProcessResult::Break);
  // This frame brings a geometry with 0 bins and no byte samples. That it ends in Break, not in
  // the error for missing samples, shows that the bin count is checked first.
  WriteSignalFrame(decimator.node.In(), [](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame<float>(fbb, {1, 1, 2}, 1, 0, kRadarJ5, Ids::kMinimalSamples, std::vector<float>{1, 2},
                                   createStateChanges(fbb, frameConfig{true, 0, 0.0f, 0.0f, 1}));
  });
  EXPECT_EQ(decimator.node.Process(), ProcessResult::Break);
  EXPECT_EQ(log.At(LogLevel::Warning),
            (std::vector<std::string>{"No state changes found ever, returning", "Number of bins is not specified"}));
  // A bin count no frame shape can hold fails the frame instead of sizing the window by it.
  WriteSignalFrame(decimator.node.In(), [](flatbuffers::FlatBufferBuilder& fbb) {
    // 0x10000 is 65536, one more than the 16-bit entries of a frame's shape can express.
    return BuildSignalFrame<uint8_t>(fbb, {1, 2, 2}, 1, 0, kRadarJ5, Ids::kBasebandBytes, std::vector<uint8_t>(4),
                                     createStateChanges(fbb, frameConfig{true, 0x10000, 0.0f, 0.0f, 1}));
  });
  EXPECT_THROW(decimator.node.Process(), FlowProcessError);
  // The node is still usable after the two dropped frames and the failed one: this first fed frame
  // carries a geometry of 1 bin and is processed at once.
  EXPECT_EQ(decimator.Feed({1, 2}), ProcessResult::Continue);
}

// The accumulator is sized from the frame's geometry: a bin count no frame
// can hold is refused before anything is allocated.
TEST(QuiralEmulationDecimatorTest, ImpossibleGeometriesAreRefusedBeforeSizing) {
  // The samples are a sound {2, 2, 2} frame in every row, so the geometry alone causes the
  // refusal. The last row has a fitting bin count and fails on its NaN bin length.
  const struct {
    int32_t bins;
    float binLength;
    std::string error;
  } cases[] = {
      {70000, 0.25f, "range bins, not 70000"},
      {1 << 30, 0.25f, "range bins, not 1073741824"},
      {-1, 0.25f, "range bins, not -1"},
      {2, std::nanf(""), "finite range offset and bin length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bins);
    Decimator decimator(DecimatorSettings{});
    WriteSignalFrame(decimator.node.In(), [&](flatbuffers::FlatBufferBuilder& fbb) {
      return BuildSignalFrame<uint8_t>(fbb, {2, 2, 2}, 1, 0, kRadarJ5, Ids::kBasebandBytes, std::vector<uint8_t>(8, 1),
                                       createStateChanges(fbb, frameConfig{true, c.bins, 0.5f, c.binLength, 1}));
    });
    try {
      decimator.node.Process();
      ADD_FAILURE() << "no error";
    } catch (const FlowProcessError& error) {
      const std::string text = error.what();
      // rfind with position 0 can match at the start of the text only, so this is a prefix check;
      // the part that differs per row is searched for separately.
      EXPECT_EQ(text.rfind("QuiralEmulationDecimator: frame configuration must hold ", 0), 0u) << text;
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
    // Nothing of the refused geometry stays: the next frame is asked again.
    EXPECT_THROW(decimator.node.Process(), FlowProcessError);
  }
}

// Checks that a frame is validated completely before any of it is added to the window. Divisor 1 x
// 2 x 0.5 = 1, so the output shows the plain range sums.
TEST(QuiralEmulationDecimatorTest, BadFramesFailWithoutTouchingTheWindow) {
  DecimatorSettings settings;
  settings.rangeDecim = 2;
  settings.downscale = 0.5f;
  Decimator decimator(settings);
  ASSERT_EQ(decimator.Feed({1, 5, 2, 6}), ProcessResult::Continue);  // learns 2 bins
  // The rows bring no geometry of their own and are measured against the 2 bins learned above and
  // the configured 2 bytes per counter. The row with 4 bins is consistent in itself, 4 x 2 x 2 =
  // 16 bytes, and fails against the learned count.
  const struct {
    const char* name;
    std::vector<uint16_t> shape;
    std::size_t byteCount;
    std::string error;
  } cases[] = {
      {"not I and Q", {2, 3, 2}, 12, "Bad byte data"},
      {"two dimensions", {2, 2}, 8, "Bad byte data"},
      {"other bin count", {4, 2, 2}, 16, "Not exactly enough byte data"},
      {"other counter width", {2, 2, 3}, 12, "Received wrong bytes per counter"},
      {"data shorter than the shape", {2, 2, 2}, 6, "Not exactly enough byte data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The array is put together by hand so that shape and byte count can be chosen independently.
    // FlatBuffers doesn't allow a vector to be created while a table is being built, so shape and
    // data come before the VariantArrayBuilder.
    WriteSignalFrame(decimator.node.In(), [&](flatbuffers::FlatBufferBuilder& fbb) {
      const auto shape = fbb.CreateVector(c.shape);
      const auto data = fbb.CreateVector(std::vector<uint8_t>(c.byteCount, 1));
      Serialization::VariantArrayBuilder array(fbb);
      array.add_type(Serialization::DataType::UInt8);
      array.add_shape(shape);
      array.add_uint8_data(data);
      const auto value = array.Finish();
      const auto arrays = fbb.CreateVector(std::vector{Serialization::CreateSignalArray(fbb, Ids::kBasebandBytes, value)});
      const auto signals = fbb.CreateVector(std::vector{Serialization::CreateSignal(fbb, kRadarJ5, arrays)});
      return Serialization::CreateSignalFrame(fbb, 9, 9, 0, 0, signals);
    });
    try {
      decimator.node.Process();
      ADD_FAILURE() << "no error";
    } catch (const FlowProcessError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
  // A wrong element type, and a frame without any samples.
  WriteArray<float>(decimator.node.In(), 1, 0, kRadarJ5, Ids::kBasebandBytes, {2, 2, 2}, std::vector<float>(8));
  // The inner handler compares the message and rethrows, so that EXPECT_THROW still sees the
  // exception and can check its type.
  EXPECT_THROW(
      try { decimator.node.Process(); } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Semantic has bad datatype.");
        throw;
      },
      std::runtime_error);
  // Float samples under the float array's id: the frame has a J5 signal but no byte array for the
  // node to read.
  WriteArray<float>(decimator.node.In(), 1, 0, kRadarJ5, kBasebandFloat, {2, 2}, std::vector<float>(4));
  EXPECT_THROW(decimator.node.Process(), FlowProcessError);
  // The window is untouched: the next good frame comes out alone.
  ASSERT_EQ(decimator.Feed({1, 5, 2, 6}), ProcessResult::Continue);
  // I 1 + 2 = 3 and Q 5 + 6 = 11. Bytes of 1 from a bad frame would read as 0x0101 = 257 per
  // counter and show up in these sums at once.
  EXPECT_EQ(decimator.Output(), (std::vector<float>{3, 3, 11, 11}));
}

TEST(QuiralEmulationDecimatorTest, BuildUpLogsTheSettingsAndRefusesThoseItCannotRunWith) {
  {
    // The capture starts before the decimator is constructed, because the lines are logged by the
    // BuildUp inside its constructor.
    LogCapture log;
    Decimator decimator(DecimatorSettings{4, 2, 2, 0.5f, 3, 20.0f});
    EXPECT_EQ(log.At(LogLevel::Info),
              (std::vector<std::string>{"buildup BBIQFloat32Decimator", "QuiralEmulationDecimator.DecimationFactor = 4",
                                        "QuiralEmulationDecimator.RangeDecimFactor = 2",
                                        "QuiralEmulationDecimator.NumFramesToDecimate = 2",
                                        "QuiralEmulationDecimator.BytesPerCounter = 3",
                                        "QuiralEmulationDecimator.FPS = 20",
                                        "QuiralEmulationDecimator.AdditionalDownscalingFactor = 0.5"}));
  }
  // Each row is the working default with one value changed, so a refusal can be put down to that
  // value. A zero FPS or downscaling would make the divisor 0, and a zero range factor leaves no
  // block to sum over.
  const struct {
    const char* name;
    DecimatorSettings settings;
  } refused[] = {
      {"range factor 0", {1, 0, 1, 1.0f, 2, 1.0f}},
      {"range factor negative", {1, -2, 1, 1.0f, 2, 1.0f}},
      {"decimation 0", {0, 1, 1, 1.0f, 2, 1.0f}},
      {"no bytes per counter", {1, 1, 1, 1.0f, 0, 1.0f}},
      {"nine bytes per counter", {1, 1, 1, 1.0f, 9, 1.0f}},
      {"no frames summed", {1, 1, 0, 1.0f, 2, 1.0f}},
      {"no FPS", {1, 1, 1, 1.0f, 2, 0.0f}},
      {"no downscaling", {1, 1, 1, 0.0f, 2, 1.0f}},
      {"infinite FPS", {1, 1, 1, 1.0f, 2, INFINITY}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Decimator{c.settings}, FlowConfigurationError);
  }
}

TEST(QuiralEmulationDecimatorTest, ParametersNeedExactlyOneSection) {
  NodeUnderTest node("QuiralEmulationDecimator");
  LogCapture log;
  const auto bytes = DecimatorParameters(DecimatorSettings{}).Finish();
  // The empty list stands for no section names. SetParameters logs the problem and returns without
  // throwing; it is BuildUp that stops the node afterwards.
  node.node->SetParameters(FlowContext{}, bytes, {});
  EXPECT_EQ(log.At(LogLevel::Error), (std::vector<std::string>{"BBIQFloat32Decimator node needs parameter section name"}));
  EXPECT_THROW(node.node->BuildUp(), FlowConfigurationError);  // BytesPerCounter stayed 0
}

// --- Shuffler ---

struct Shuffler {
  explicit Shuffler(int32_t iterations = 16, int32_t pulses = 8, bool reverse = false, int32_t rangeDecim = 0) {
    TestParameterSet set = OwnSection({{Ids::kReverseNormalizationKey, BoolValue({reverse ? uint8_t{1} : uint8_t{0}})}});
    // A factor of 0 means that the key is left out, so the node runs without this parameter
    // instead of with a zero.
    if (rangeDecim != 0) set.Set(kNodeSection, Ids::kRangeDecimFactorKey, Int32Value({rangeDecim}));
    set.Set(kChipJ5Section, kIterationsKey, Int32Value({iterations})).Set(kChipJ5Section, kPulsesPerStepKey, Int32Value({pulses}));
    node.Configure(set);
    node.node->BuildUp();
  }
  // Input `index`: float I/Q [2, bins] with a Decimator section summing `frames` frames (0: no section).
  void Input(uint32_t index, const std::vector<float>& values, int32_t frames, uint32_t counter) {
    WriteSignalFrame(node.In(index), [&](flatbuffers::FlatBufferBuilder& fbb) {
      StateChangesOffset changes;
      if (frames > 0) {
        // State changes travel as a finished buffer of their own inside the frame, so the section
        // is built in a separate builder and then nested.
        flatbuffers::FlatBufferBuilder nested;
        const uint16_t one[] = {1};
        const int32_t value[] = {frames};
        auto section = CreateParameterSectionFromEntries(
            nested, Ids::kDecimatorSection, ParameterEntryInput<int32_t>{Ids::kNumFramesToDecimateKey, value, one});
        Serialization::FinishSizePrefixed(
            nested, Serialization::CreateParameterSet(nested, nested.CreateVectorOfSortedTables(&section, 1), 0));
        // The alignment of the inner builder is passed on so that the nested bytes keep it inside
        // the outer frame.
        changes = NestStateChanges(fbb, {nested.GetBufferPointer(), nested.GetSize()}, nested.GetBufferMinAlignment());
      }
      return BuildSignalFrame<float>(fbb, {2, values.size() / 2}, counter, counter * 10, kRadarJ5,
                                     Ids::kBasebandFloat, values, changes);
    });
  }
  std::vector<float> Output() { return ReadValues<float>(node.Out(), kRadarJ5, Ids::kMinimalSamples); }

  NodeUnderTest node{"QuiralEmulationPowerChannelShuffler", 2};
};

TEST(QuiralEmulationShufflerTest, TheInputSummingFewerFramesFeedsChannelZero) {
  const struct {
    int32_t frames0, frames1;
    // The inputs are written with counters 1 and 2, so the counter of the output tells which of
    // them became channel 0.
    uint32_t channelZeroCounter;
  } cases[] = {{1, 2, 1}, {2, 1, 2}, {2, 2, 2}};  // equal: input 1 feeds channel 0
  for (const auto& c : cases) {
    // Labels the row with both frame counts as digits, 12 for 1 and 2 frames.
    SCOPED_TRACE(c.frames0 * 10 + c.frames1);
    Shuffler shuffler;
    shuffler.Input(0, {1, 2, 3, 4}, c.frames0, 1);  // I 1, 2; Q 3, 4
    shuffler.Input(1, {5, 6, 7, 8}, c.frames1, 2);
    ASSERT_EQ(shuffler.node.Process(), ProcessResult::Continue);
    const auto* out = ReadSignalFrame(shuffler.node.Out());
    EXPECT_EQ(out->counter(), c.channelZeroCounter);
    EXPECT_EQ(ReadShape(shuffler.node.Out(), kRadarJ5, Ids::kMinimalSamples), (std::vector<uint16_t>{2, 2, 2}));
    const std::vector<float> first = {1, 3, 2, 4}, second = {5, 7, 6, 8};
    std::vector<float> expected = c.channelZeroCounter == 1 ? first : second;
    const auto& rest = c.channelZeroCounter == 1 ? second : first;
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(shuffler.Output(), expected);
  }
}

// The scale is pulses x iterations x summed frames x 1024. Input 0 sums fewer frames and is
// channel 0, which is multiplied by 1.16 after scaling, while channel 1 is divided by 234.42.
TEST(QuiralEmulationShufflerTest, ReverseNormalisationUndoesTheChannelScales) {
  Shuffler shuffler(16, 8, true);
  shuffler.Input(0, {0.5f, -0.5f}, 1, 1);  // scale 8 x 16 x 1 x 1024 = 131072
  shuffler.Input(1, {1.0f, 2.0f}, 2, 1);   // scale 262144
  ASSERT_EQ(shuffler.node.Process(), ProcessResult::Continue);
  // 0.5 x 131072 = 65536, times 1.16 gives 76021.76 and rounds to 76022.
  const float a = std::round(0.5f * 131072.0f * 1.16f);
  const float b = std::round(1.0f * 262144.0f / 234.42f);
  // Rounding comes last and per value: 262144 / 234.42 is about 1118.27 and gives 1118, but twice
  // that is about 2236.53 and gives 2237, not 2 x 1118.
  const float b2 = std::round(2.0f * 262144.0f / 234.42f);
  EXPECT_EQ(shuffler.Output(), (std::vector<float>{a, -a, b, b2}));
}

TEST(QuiralEmulationShufflerTest, StaysUnconfiguredWithoutScalesAndSaysSo) {
  const struct {
    const char* name;
    int32_t iterations, pulses, frames;
  } cases[] = {{"no Decimator section", 16, 8, 0}, {"no pulses per step", 16, 0, 1}, {"no iterations", 0, 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reverse normalisation is off here, and the node still refuses to run until it can work out
    // the scales.
    Shuffler shuffler(c.iterations, c.pulses);
    LogCapture log;
    // Two rounds, to show that the message is logged again for each frame and that the first
    // attempt doesn't leave the node half configured.
    for (int frame = 0; frame < 2; ++frame) {
      shuffler.Input(0, {1, 2}, c.frames, 1);
      shuffler.Input(1, {1, 2}, c.frames, 1);
      EXPECT_EQ(shuffler.node.Process(), ProcessResult::Break);
    }
    EXPECT_EQ(log.At(LogLevel::Info),
              (std::vector<std::string>{"State changes not received correctly.", "State changes not received correctly."}));
  }
}

TEST(QuiralEmulationShufflerTest, OneInputIsNotEnough) {
  // The node is neither configured nor given a frame: the number of inputs is checked before
  // either matters.
  NodeUnderTest node("QuiralEmulationPowerChannelShuffler", 1);
  LogCapture log;
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  EXPECT_EQ(log.At(LogLevel::Info),
            (std::vector<std::string>{
                "QuiralEmulationPowerChannelShuffler needs both low/high power channels to do the lord's work. "}));
}

TEST(QuiralEmulationShufflerTest, BadFramesFail) {
  Shuffler shuffler(16, 8, false, 3);
  // A good pair of 3 bins, a multiple of the factor 3, brings the Decimator sections first. An
  // unconfigured node would answer with Break and never reach the checks below.
  shuffler.Input(0, {1, 2, 3, 4, 5, 6}, 1, 1);
  shuffler.Input(1, {1, 2, 3, 4, 5, 6}, 2, 1);
  ASSERT_EQ(shuffler.node.Process(), ProcessResult::Continue);
  const struct {
    const char* name;
    std::vector<uint16_t> shape;
    std::vector<float> values;
    std::string error;
  } cases[] = {
      {"bins not a multiple of the factor", {2, 2}, {1, 2, 3, 4}, "Range decimation factor is not a factor of the number of bins"},
      {"no data", {2, 0}, {}, "QuiralEmulationPowerChannelShuffler expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 for 2 channels."},
      {"data shorter than the shape", {2, 3}, {1, 2, 3}, "QuiralEmulationPowerChannelShuffler expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 for 2 channels."},
      {"one dimension", {6}, {1, 2, 3, 4, 5, 6}, "QuiralEmulationPowerChannelShuffler expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 for 2 channels."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unchecked writer allows a shape that its data doesn't fill: {2, 3} promises 6 values and
    // gets 3. Both inputs get the same bad array, so the result doesn't depend on which one feeds
    // channel 0.
    WriteUncheckedArray(shuffler.node.In(1), kRadarJ5, Ids::kBasebandFloat, c.shape, c.values);
    WriteUncheckedArray(shuffler.node.In(0), kRadarJ5, Ids::kBasebandFloat, c.shape, c.values);
    try {
      shuffler.node.Process();
      ADD_FAILURE() << "no error";
    } catch (const FlowProcessError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

}  // namespace
