/*
 * Checks how a frame configuration travels as a parameter set inside a signal frame.
 * createStateChanges writes the set as a nested buffer into the frame's state changes, and
 * ReadFrameConfig looks up the section and its parameters by key, falling back to defaults.
 * Besides the round trip through both functions, the flatc tool encodes and decodes the same data,
 * so that a mistake shared by writer and reader does not cancel out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "FlatcTool.h"

namespace Halvex::Corvane {
namespace {

namespace ser = Halvex::Serialization;
using ::testing::ElementsAre;

// Leaves out the valid flag, because the callers expect different values for it: false without a
// parameter set, true for a set with nothing usable in it.
void ExpectDefaults(const frameConfig& config) {
  EXPECT_EQ(config.numberOfBins, 0);
  EXPECT_EQ(config.rangeOffset, 0.0f);
  EXPECT_EQ(config.binLength, 0.0f);
  EXPECT_EQ(config.decimationFactor, 1);
}

// The keys are stored in the serialized data, so a changed value would make existing sections
// unreadable. The checks run at compile time; nothing happens when the test runs.
TEST(FrameConfigTest, KeysAreTheIdsOfTheirNames) {
  static_assert(kDetectionZoneSection == 0x5287c15a);
  static_assert(kNumberOfBinsKey == 0x41424f0b);
  static_assert(kRangeOffsetKey == 0xc861a815);
  static_assert(kBinLengthKey == 0x8a68a35a);
  static_assert(kDecimationFactorKey == 0x3c0107c5);
}

TEST(FrameConfigTest, NoStateChangesGiveInvalidDefaults) {
  const frameConfig config = ReadFrameConfig(nullptr);
  EXPECT_FALSE(config.valid);
  ExpectDefaults(config);
}

// A state-changes ParameterSet with one "DetectionZone" section holding the
// parameters that `addParameters` writes.
using ParameterWriter =
    std::function<std::vector<flatbuffers::Offset<ser::Parameter>>(flatbuffers::FlatBufferBuilder&)>;

std::vector<uint8_t> StateChangesWith(uint32_t sectionKey, const ParameterWriter& addParameters) {
  flatbuffers::FlatBufferBuilder fbb;
  // The parameters come first because FlatBuffers cannot start a child table while its parent is
  // being built.
  auto parameters = addParameters(fbb);
  std::vector<flatbuffers::Offset<ser::ParameterSection>> sections{
      ser::CreateParameterSectionDirect(fbb, sectionKey, &parameters)};
  fbb.FinishSizePrefixed(ser::CreateParameterSetDirect(fbb, &sections));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TEST(FrameConfigTest, MissingMistypedOrEmptyEntriesKeepDefaults) {
  // Holds a good number-of-bins entry of 5, but under another section key, so the 5 must not show
  // up in the result.
  const auto otherSection = StateChangesWith(0x1234, [](auto& fbb) {
    return std::vector{ser::CreateKeyedTable<ser::Parameter>(fbb, kNumberOfBinsKey, ser::CreateUInt32Scalar(fbb, 5))};
  });
  const auto badEntries = StateChangesWith(kDetectionZoneSection, [](auto& fbb) {
    const std::vector<int32_t> bins{300};
    const std::vector<float> none;
    // Claims one element even for the array built from none, so the reader has to check the length
    // of the data and not just the shape.
    const std::vector<uint16_t> shape{1};
    return std::vector{
        // Int32 instead of UInt32.
        ser::CreateParameter(fbb, kNumberOfBinsKey,
                             ser::CreateVariantArrayDirect(fbb, ser::DataType::Int32, &shape, nullptr, nullptr, &bins)),
        // Right type, no element.
        ser::CreateParameter(
            fbb, kRangeOffsetKey,
            ser::CreateVariantArrayDirect(fbb, ser::DataType::Float32, &shape, nullptr, nullptr, nullptr, &none)),
        // Float32 instead of UInt32.
        ser::CreateKeyedTable<ser::Parameter>(fbb, kDecimationFactorKey, ser::CreateFloatScalar(fbb, 4.0f)),
        // No value at all.
        ser::CreateParameter(fbb, kBinLengthKey),
    };
  });
  for (const auto* bytes : {&otherSection, &badEntries}) {
    const frameConfig config = ReadFrameConfig(ser::GetSizePrefixedParameterSet(bytes->data()));
    EXPECT_TRUE(config.valid);
    ExpectDefaults(config);
  }
}

TEST(FrameConfigTest, WrittenStateChangesReadBackAsANestedAlignedParameterSet) {
  flatbuffers::FlatBufferBuilder fbb;
  // The valid flag is false here and true after reading: it is not written, but tells whether a
  // parameter set was there to read.
  const frameConfig written{false, 300, 0.2f, 0.0064f, 4};
  const auto stateChanges = createStateChanges(fbb, written);
  fbb.FinishSizePrefixed(ser::CreateSignalFrame(fbb, 1, 2, 0, stateChanges));
  const auto* frame = ser::GetSizePrefixedSignalFrame(fbb.GetBufferPointer());

  const auto* bytes = frame->state_changes();
  // The vector holds a whole size-prefixed buffer, length word first, placed
  // so that it reads in place.
  EXPECT_EQ(flatbuffers::ReadScalar<uint32_t>(bytes->data()), bytes->size() - 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes->data()) % alignof(uint32_t), 0u);
  EXPECT_TRUE(ser::VerifySizePrefixedParameterSetBuffer({bytes->data(), bytes->size()}));

  const auto* set = GetStateChanges(frame);
  EXPECT_EQ(set->semantic(), 0u);
  ASSERT_EQ(set->sections()->size(), 1u);
  std::vector<uint32_t> keys;
  for (const auto* parameter : *set->sections()->Get(0)->parameters()) {
    keys.push_back(parameter->key());
  }
  // The keys ascend, from 0x3c0107c5 to 0xc861a815, and so do not follow the order of the struct's
  // fields. A binary search by key needs this order, so a new parameter has to be written at its
  // sorted place.
  EXPECT_THAT(keys, ElementsAre(kDecimationFactorKey, kNumberOfBinsKey, kBinLengthKey, kRangeOffsetKey));

  const frameConfig read = ReadFrameConfig(set);
  EXPECT_TRUE(read.valid);
  EXPECT_EQ(read.numberOfBins, 300);
  // Exact comparison works because the same 32-bit float is stored and read back without a
  // conversion.
  EXPECT_EQ(read.rangeOffset, 0.2f);
  EXPECT_EQ(read.binLength, 0.0064f);
  EXPECT_EQ(read.decimationFactor, 4);
}

// The fixture holds the values of the round trip above but is encoded by flatc, so the reader is
// tested without the project's own writer.
TEST(FrameConfigTest, FlatcEncodedSectionReadsBack) {
  const auto bytes = testing::FlatcEncodeFixture("ParameterSet.fbs", "detection_zone.json");
  const frameConfig config = ReadFrameConfig(ser::GetSizePrefixedParameterSet(bytes.data()));
  EXPECT_TRUE(config.valid);
  EXPECT_EQ(config.numberOfBins, 300);
  EXPECT_EQ(config.rangeOffset, 0.2f);
  EXPECT_EQ(config.binLength, 0.0064f);
  EXPECT_EQ(config.decimationFactor, 4);
}

TEST(FrameConfigTest, WrittenSectionDecodesWithFlatc) {
  flatbuffers::FlatBufferBuilder fbb;
  // The values -0.5 and 0.25 are exact in binary, so their decimal text can be compared as strings
  // below.
  const auto stateChanges = createStateChanges(fbb, frameConfig{true, 128, -0.5f, 0.25f, 2});
  fbb.FinishSizePrefixed(ser::CreateSignalFrame(fbb, 1, 2, 0, stateChanges));
  const auto* vector = ser::GetSizePrefixedSignalFrame(fbb.GetBufferPointer())->state_changes();
  const auto json = testing::FlatcDecode("ParameterSet.fbs", {vector->data(), vector->size()});
  EXPECT_EQ(json.get<uint32_t>("semantic"), 0u);
  const auto& section = json.get_child("sections").begin()->second;
  EXPECT_EQ(section.get<uint32_t>("key"), kDetectionZoneSection);
  std::vector<std::string> values;
  for (const auto& parameter : section.get_child("parameters")) {
    const auto& value = parameter.second.get_child("value");
    EXPECT_THAT(testing::JsonValues(value.get_child("shape")), ElementsAre("1"));
    // The number sits in a different array depending on the type, and the shape of 1 means its
    // first element is the whole value.
    const bool isFloat = value.get<std::string>("type") == "Float32";
    values.push_back(parameter.second.get<std::string>("key") + "=" +
                     value.get_child(isFloat ? "float_data" : "uint32_data").begin()->second.data());
  }
  // The keys appear in decimal here: 1006700485 is 0x3c0107c5, the decimation factor, and the rest
  // follow in ascending order.
  EXPECT_THAT(values, ElementsAre("1006700485=2", "1094864651=128", "2322113370=0.25", "3361843221=-0.5"));
}

}  // namespace
}  // namespace Halvex::Corvane
