/*
 * Runs the converter node on small frames and compares its output and its errors with values
 * worked out by hand. Converter turns a short setup into a full parameter set, and ConvertFloats
 * sends one float frame through a new node, checks the frame's header data and returns the
 * converted values. The fixed factors make one integer step 1 / 81920, so inputs can be written as
 * step counts and the expected integers read off directly. Tests that reuse a node do so to see
 * what carries over from one call to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// These repeat the keys in the node's source file, whose unnamed namespace keeps them out of reach
// here. Both lists must change together, or the node will not find the settings.
constexpr uint32_t kConversionType = 0xfd81420d;
constexpr uint32_t kIterations = 0xc165368d;
constexpr uint32_t kPulsesPerStep = 0x632bbf44;
constexpr uint32_t kScaleDivisor = 0x0f62a533;
constexpr uint32_t kShiftBits = 0xace66853;
constexpr uint32_t kSaturationBits = 0xc1b69036;
constexpr uint32_t kSaturate = 0x25294264;

// Iterations 16, PulsesPerStep 5, ScaleDivisor 1: one integer step is 1 / 81920.
constexpr float kStep = 1.0f / 81920.0f;

// Filled by position: {2, 0, 12, 0} is type 2, no shift, 12 bits, wrapping. Left-out fields mean
// no shift, full width and clamping.
struct ConverterSetup {
  int32_t type;
  int32_t shift = 0;
  int32_t saturationBits = 0;
  int32_t saturate = 1;
};

// Sets all seven keys, so nothing depends on the node's own defaults. The type is a plain integer,
// which lets tests pass values outside the enum.
TestParameterSet Converter(const ConverterSetup& s) {
  return OwnSection({{kConversionType, Int32Value({s.type})},
                     {kIterations, Int32Value({16})},
                     {kPulsesPerStep, Int32Value({5})},
                     {kScaleDivisor, FloatValue({1.0f})},
                     {kShiftBits, Int32Value({s.shift})},
                     {kSaturationBits, Int32Value({s.saturationBits})},
                     {kSaturate, Int32Value({s.saturate})}});
}

// Float steps as baseband values: step counts times the value of one step.
std::vector<float> Steps(const std::vector<float>& counts) {
  std::vector<float> values;
  for (const float count : counts) {
    // Many counts times 1 / 81920 have no exact float form; the node's rounding brings the
    // quotient back to the whole count.
    values.push_back(count * kStep);
  }
  return values;
}

template <typename T>
std::vector<T> ConvertFloats(const ConverterSetup& setup, const std::vector<float>& values, uint32_t outputArray) {
  // A new node for each call, because scale and saturation limits stay fixed after a node's first
  // converted frame.
  NodeUnderTest node("FloatFixedPointConverter");
  node.Configure(Converter(setup));
  // Counter 12 and timestamp 3400 are distinct, nonzero numbers, so the checks below show that
  // both are copied from the input and not swapped.
  WriteBaseband(node.In(), 12, 3400, values);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  const auto* frame = ReadSignalFrame(node.Out());
  EXPECT_EQ(frame->counter(), 12u);
  EXPECT_EQ(frame->timestamp(), 3400u);
  EXPECT_EQ(GetStateChanges(frame), nullptr);
  // Two rows share the values, so callers must pass an even number of them: four values make shape
  // {2, 2}.
  EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, outputArray), (std::vector<uint16_t>{2, static_cast<uint16_t>(values.size() / 2)}));
  return ReadValues<T>(node.Out(), kRadarJ5, outputArray);
}

// The input 1e6 is 81920000000 steps, which fits in 64 bits but not in 32, so it tests the clamp,
// while INFINITY already stops at the 64-bit end. NAN must come out as 0.
TEST(FloatFixedPointConverterTest, FloatToInt32RoundsAndClampsToTheBitWidth) {
  // 0.5 x 81920 is 40960. 2.4 steps round down to 2 and the tie at 2.5 goes away from zero to 3.
  EXPECT_EQ(ConvertFloats<int32_t>({1}, {0.5f, -0.5f, 2.4f * kStep, 2.5f * kStep}, kBasebandInt32),
            (std::vector<int32_t>{40960, -40960, 2, 3}));
  // Twelve bits allow -2048 to 2047, so the inputs are both limits, one step above the upper one
  // and one far below the lower one.
  EXPECT_EQ(ConvertFloats<int32_t>({1, 0, 12}, Steps({2047, 2048, -2048, -5000}), kBasebandInt32),
            (std::vector<int32_t>{2047, 2047, -2048, -2048}));
  // Beyond the 32-bit range the value saturates instead of wrapping.
  EXPECT_EQ(ConvertFloats<int32_t>({1}, {1e6f, -1e6f, INFINITY, NAN}, kBasebandInt32),
            (std::vector<int32_t>{2147483647, -2147483647 - 1, 2147483647, 0}));
}

struct Int16Case {
  std::string name;
  ConverterSetup setup;
  // Given in step counts, which Steps turns into floats, so each can be compared directly with the
  // expected integers.
  std::vector<float> steps;
  std::vector<int16_t> expected;
};

TEST(FloatFixedPointConverterTest, FloatToInt16ShiftsThenClampsOrWraps) {
  // In the wrapped cases 4095 is 0xFFF, all twelve bits set, which reads as -1; 40000 - 65536 is
  // -25536; and 16380 >> 2 is 4095, again -1. Without wrapping, 3000 stops at 2047.
  const Int16Case cases[] = {
      {"shift 4", {2, 4}, {40960, -40960}, {2560, -2560}},
      {"clamped to 16 bits before narrowing", {2}, {40000, -40000}, {32767, -32768}},
      {"clamped to 12 bits", {2, 0, 12}, {3000, -3000}, {2047, -2048}},
      {"wrapped to 12 bits", {2, 0, 12, 0}, {2048, 4095}, {-2048, -1}},
      {"wrapped to 16 bits", {2, 0, 0, 0}, {40000, 1}, {-25536, 1}},
      {"shifted, then wrapped", {2, 2, 12, 0}, {8192, 16380}, {-2048, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertFloats<int16_t>(c.setup, Steps(c.steps), kBasebandInt16), c.expected);
  }
}

TEST(FloatFixedPointConverterTest, IntegersBecomeFloatsWithTheScale) {
  NodeUnderTest fromInt32("FloatFixedPointConverter");
  fromInt32.Configure(Converter({3}));
  WriteArray<int32_t>(fromInt32.In(), 1, 2, kRadarJ5, kBasebandInt32, {2, 1}, {40960, -81920});
  ASSERT_EQ(fromInt32.Process(), ProcessResult::Continue);
  // 40960 / 81920 is 0.5 and -81920 / 81920 is -1.
  EXPECT_EQ(Baseband(fromInt32.Out()), (std::vector<float>{0.5f, -1.0f}));

  NodeUnderTest fromInt16("FloatFixedPointConverter");
  fromInt16.Configure(Converter({4, 4}));
  WriteArray<int16_t>(fromInt16.In(), 1, 2, kRadarJ5, kBasebandInt16, {2, 1}, {2560, -1});
  ASSERT_EQ(fromInt16.Process(), ProcessResult::Continue);
  // Shift 4 makes each 16-bit unit worth 16 steps. Exact comparison works because a factor of 16
  // changes only a float's exponent, so the order of multiplication does not matter.
  EXPECT_EQ(Baseband(fromInt16.Out()), (std::vector<float>{2560 * 16 * kStep, -16 * kStep}));
}

TEST(FloatFixedPointConverterTest, RoundTripsWithinOneIntegerStep) {
  const std::vector<float> values = {0.123f, -0.0456f, 0.25f, 0.0001f, -0.3f, 0.017f};
  for (const int32_t shift : {0, 3}) {
    SCOPED_TRACE(shift);
    NodeUnderTest forward("FloatFixedPointConverter");
    NodeUnderTest back("FloatFixedPointConverter");
    // The shift affects only the 16-bit conversions, so shift 0 is run through the 32-bit pair and
    // shift 3 through the 16-bit pair.
    const bool narrow = shift != 0;
    forward.Configure(Converter({narrow ? 2 : 1, shift}));
    // Both nodes need the same shift; otherwise the restored values would be off by a power of
    // two.
    back.Configure(Converter({narrow ? 4 : 3, shift}));
    WriteBaseband(forward.In(), 1, 1, values);
    ASSERT_EQ(forward.Process(), ProcessResult::Continue);
    // The written buffer becomes the next input unchanged, so array id, type and shape must also
    // suit the reverse conversion.
    back.In().CopyFrom(forward.Out().GetBuffer());
    ASSERT_EQ(back.Process(), ProcessResult::Continue);
    const auto restored = Baseband(back.Out());
    ASSERT_EQ(restored.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // With shift 3 the tolerance is 8 steps: the shift drops up to 7 and the rounding before it
      // adds at most half a step.
      EXPECT_NEAR(restored[i], values[i], kStep * std::ldexp(1.0f, shift)) << i;
    }
  }
}

TEST(FloatFixedPointConverterTest, WiderFramesLaterAreConvertedWhole) {
  NodeUnderTest node("FloatFixedPointConverter");
  node.Configure(Converter({1}));
  WriteBaseband(node.In(), 1, 1, Steps({1, 2}));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // The first frame sized the node's buffer for two values; this one needs six on the same node,
  // so the buffer has to grow.
  WriteBaseband(node.In(), 2, 2, Steps({1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadValues<int32_t>(node.Out(), kRadarJ5, kBasebandInt32), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(FloatFixedPointConverterTest, ChipSettingsMayComeFromAnotherSection) {
  NodeUnderTest node("FloatFixedPointConverter");
  const uint32_t chip = Fnv1a("Chip");
  // The order decides: the node's section comes last, so its PulsesPerStep of 5 replaces the
  // chip's 10, while Iterations comes from the chip alone.
  const ParameterSection list[] = {{0, chip}, {0, kNodeSection}};
  const auto bytes = TestParameterSet()
                         .Set(chip, kIterations, Int32Value({16}))
                         .Set(chip, kPulsesPerStep, Int32Value({10}))
                         .Set(kNodeSection, kConversionType, Int32Value({1}))
                         .Set(kNodeSection, kPulsesPerStep, Int32Value({5}))
                         .Set(kNodeSection, kScaleDivisor, FloatValue({2.0f}))
                         .Finish();
  node.node->SetParameters(FlowContext{}, bytes, list);
  WriteBaseband(node.In(), 1, 1, {0.5f, 1.0f});
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // The step is 1 / (5 x 16 x 1024 x 2) = 1 / 163840, so 0.5 becomes 81920. Had the chip's 10 won,
  // it would be 163840.
  EXPECT_EQ(ReadValues<int32_t>(node.Out(), kRadarJ5, kBasebandInt32), (std::vector<int32_t>{81920, 163840}));
}

TEST(FloatFixedPointConverterTest, ScaleFactorsOfZeroAreRefused) {
  for (const uint32_t key : {kIterations, kPulsesPerStep}) {
    NodeUnderTest node("FloatFixedPointConverter");
    node.Configure(Converter({1}));
    // Only one key is given here; the other settings still hold their values from the call before.
    EXPECT_THROW(node.Configure(OwnSection({{key, Int32Value({0})}})), FlowConfigurationError);
    // The refused call changed nothing.
    WriteBaseband(node.In(), 1, 1, {0.5f, 1.0f});
    // The scale is first worked out on this frame, so a stored 0 would make Process throw here.
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
  }
  NodeUnderTest divisor("FloatFixedPointConverter");
  // Refused at once, although the other two factors have not been given yet.
  EXPECT_THROW(divisor.Configure(OwnSection({{kScaleDivisor, FloatValue({0.0f})}})), FlowConfigurationError);

  // Never given: refused at the first frame, not turned into an infinite scale.
  NodeUnderTest unset("FloatFixedPointConverter");
  // PulsesPerStep and ScaleDivisor are left out. That is accepted at this point, since they could
  // still follow in another call.
  unset.Configure(OwnSection({{kConversionType, Int32Value({3})}, {kIterations, Int32Value({16})}}));
  WriteArray<int32_t>(unset.In(), 1, 1, kRadarJ5, kBasebandInt32, {2, 1}, {1, 2});
  EXPECT_THROW(unset.Process(), FlowConfigurationError);
}

TEST(FloatFixedPointConverterTest, ConversionTypeAndSaturationBitsAreChecked) {
  struct Case {
    std::string name;
    ConverterSetup setup;
    // Selects which of the two exception types must arrive: type 0 and bad widths give a process
    // error, unknown types a configuration error.
    bool configurationError;
    std::string text;
  };
  const Case cases[] = {
      {"type 0", {0}, false, "no conversion type selected"},
      {"type 7", {7}, true, "No valid conversion selected for floatfixedpointconverter node"},
      {"type -1", {-1}, true, "No valid conversion selected for floatfixedpointconverter node"},
      {"33 bits", {1, 0, 33}, false, "FloatFixedPointConverter expected output_saturation_bits [0,32]"},
      {"17 bits", {2, 0, 17}, false, "FloatFixedPointConverter expected output_saturation_bits [0,16]"},
      {"negative bits", {2, 0, -1}, false, "FloatFixedPointConverter expected output_saturation_bits [0,16]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("FloatFixedPointConverter");
    // Stands outside the try block: these settings must be accepted here and refused only when a
    // frame is processed.
    node.Configure(Converter(c.setup));
    WriteBaseband(node.In(), 1, 1, {0.5f, 1.0f});
    // Compared after the failure to show that the node threw before writing its output.
    const int32_t writesBefore = node.Out().writeCount;
    try {
      node.Process();
      ADD_FAILURE() << "accepted";
    } catch (const FlowConfigurationError& error) {
      EXPECT_TRUE(c.configurationError);
      EXPECT_EQ(error.what(), c.text);
    } catch (const FlowProcessError& error) {
      EXPECT_FALSE(c.configurationError);
      EXPECT_EQ(error.what(), c.text);
    }
    EXPECT_EQ(node.Out().writeCount, writesBefore);
  }
}

TEST(FloatFixedPointConverterTest, RefusesFramesWithoutTheInputArray) {
  struct Case {
    int32_t type;
    const char* text;
  };
  const Case cases[] = {
      {1, "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32."},
      {2, "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32."},
      {3, "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_INT32."},
      {4, "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_INT16."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    NodeUnderTest node("FloatFixedPointConverter");
    // One node serves all the forms, since a frame refused for its input changes nothing in the
    // node.
    node.Configure(Converter({c.type}));
    // Each conversion finds no input in a frame of another array, in an empty
    // array, in an empty slot and in a float array shorter than its shape.
    for (int form = 0; form < 4; ++form) {
      if (form == 0) {
        WriteArray<uint8_t>(node.In(), 1, 1, kRadarJ5, 0x1234, {2, 1}, {1, 2});
      } else if (form == 1 && c.type < 3) {
        // The empty array carries the id and element type this conversion looks for, so only its
        // emptiness can be the reason for the refusal.
        WriteArray<float>(node.In(), 1, 1, kRadarJ5, kBasebandFloat, {2, 0}, {});
      } else if (form == 1 && c.type == 3) {
        WriteArray<int32_t>(node.In(), 1, 1, kRadarJ5, kBasebandInt32, {2, 0}, {});
      } else if (form == 1) {
        WriteArray<int16_t>(node.In(), 1, 1, kRadarJ5, kBasebandInt16, {2, 0}, {});
      } else if (form == 2) {
        MakeEmpty(node.In());
      } else if (c.type < 3) {
        // The shape promises 2 x 3 = 6 values but only four are stored, so the length check has to
        // catch it.
        WriteUncheckedArray(node.In(), kRadarJ5, kBasebandFloat, {2, 3}, {1, 2, 3, 4});
      } else {
        continue;
      }
      try {
        node.Process();
        ADD_FAILURE() << "form " << form << " accepted";
      } catch (const FlowProcessError& error) {
        // Both sides are C strings, so the text has to be compared; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(error.what(), c.text) << "form " << form;
      }
    }
  }

  NodeUnderTest wrongType("FloatFixedPointConverter");
  wrongType.Configure(Converter({3}));
  // The id is the one type 3 looks for, but the elements are floats. Only the base exception type
  // is expected, with no particular text.
  WriteArray<float>(wrongType.In(), 1, 1, kRadarJ5, kBasebandInt32, {2, 1}, {1, 2});
  EXPECT_THROW(wrongType.Process(), std::runtime_error);

  NodeUnderTest noInput("FloatFixedPointConverter", 0);
  noInput.Configure(Converter({1}));
  // With no input frame the node returns Break before it looks at the conversion type.
  EXPECT_EQ(noInput.Process(), ProcessResult::Break);
}

}  // namespace
