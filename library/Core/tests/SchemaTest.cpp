/*
 * Guards the generated schema code at two levels. Static assertions fix field slots, accessor
 * types and struct layout, so an incompatible schema change stops the build. The tests then build
 * small buffers in memory and check defaults, keyed lookups and the size-prefixed verifiers,
 * partly by damaging a buffer that had just passed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "Core/Schema.h"

namespace Halvex::Serialization {
namespace {

// Field slot n sits at vtable offset 4 + 2n. Stored files and peers depend on
// these numbers, so a reordered schema must not build.
constexpr flatbuffers::voffset_t Slot(int n) { return static_cast<flatbuffers::voffset_t>(4 + 2 * n); }

// For example, state_changes is slot 3 and so must sit at vtable offset 4 + 2 * 3 = 10.
static_assert(SignalFrame::VT_COUNTER == Slot(0) && SignalFrame::VT_TIMESTAMP == Slot(1) &&
              SignalFrame::VT_RESERVED == Slot(2) && SignalFrame::VT_STATE_CHANGES == Slot(3) &&
              SignalFrame::VT_SIGNALS == Slot(4));
static_assert(Signal::VT_SEMANTIC == Slot(0) && Signal::VT_ARRAYS == Slot(1) && Signal::VT_RESERVED == Slot(2));
static_assert(SignalArray::VT_SEMANTIC == Slot(0) && SignalArray::VT_DATA == Slot(1));
// Slot order differs from the DataType numbering: string_data takes slot 9, while DataType::String
// has the value 7. Neither list can be derived from the other.
static_assert(VariantArray::VT_TYPE == Slot(0) && VariantArray::VT_SHAPE == Slot(1) &&
              VariantArray::VT_BOOL_DATA == Slot(2) && VariantArray::VT_UINT32_DATA == Slot(3) &&
              VariantArray::VT_INT32_DATA == Slot(4) && VariantArray::VT_FLOAT_DATA == Slot(5) &&
              VariantArray::VT_DOUBLE_DATA == Slot(6) && VariantArray::VT_COMPLEX_DATA == Slot(7) &&
              VariantArray::VT_UINT8_DATA == Slot(8) && VariantArray::VT_STRING_DATA == Slot(9) &&
              VariantArray::VT_UINT16_DATA == Slot(10) && VariantArray::VT_INT16_DATA == Slot(11));
static_assert(ParameterSet::VT_SECTIONS == Slot(0) && ParameterSet::VT_SEMANTIC == Slot(1));
static_assert(ParameterSection::VT_KEY == Slot(0) && ParameterSection::VT_PARAMETERS == Slot(1));
static_assert(Parameter::VT_KEY == Slot(0) && Parameter::VT_VALUE == Slot(1));
// A union takes two slots, its type tag and then its table, which is why info_type and info are 2
// and 3, and status_type and status are 6 and 7.
static_assert(RadarFrame::VT_COUNTER == Slot(0) && RadarFrame::VT_TIMESTAMP == Slot(1) &&
              RadarFrame::VT_INFO_TYPE == Slot(2) && RadarFrame::VT_INFO == Slot(3) &&
              RadarFrame::VT_PARAMETERS == Slot(4) && RadarFrame::VT_BBIQ_FRAMES == Slot(5) &&
              RadarFrame::VT_STATUS_TYPE == Slot(6) && RadarFrame::VT_STATUS == Slot(7));
static_assert(RadarFrameInfoTriple::VT_VALUE_C == Slot(2) && RadarFrameStatusEntry::VT_VALUE_A == Slot(1) &&
              BbiqFrame::VT_I == Slot(2) && BbiqFrame::VT_Q == Slot(3));

// Compares types exactly, without conversions, so a field that became wider or narrower fails here
// even if callers would still compile.
template <typename Accessor, typename Expected>
constexpr bool Returns = std::is_same_v<Accessor, Expected>;
static_assert(Returns<decltype(std::declval<SignalFrame>().timestamp()), uint64_t>);
static_assert(Returns<decltype(std::declval<SignalFrame>().reserved()), const flatbuffers::Vector<uint32_t>*>);
static_assert(Returns<decltype(std::declval<SignalFrame>().state_changes()), const flatbuffers::Vector<uint8_t>*>);
static_assert(Returns<decltype(std::declval<Signal>().reserved()), const flatbuffers::Vector<uint8_t>*>);
static_assert(Returns<decltype(std::declval<VariantArray>().shape()), const flatbuffers::Vector<uint16_t>*>);
static_assert(Returns<decltype(std::declval<RadarFrameStatusEntry>().code()), uint8_t>);
static_assert(Returns<decltype(std::declval<BbiqFrame>().i()), const flatbuffers::Vector<float>*>);
// The underlying type is the stored width of the type field, so changing it would change the
// buffer format.
static_assert(std::is_same_v<std::underlying_type_t<DataType>, int16_t>);
// Two packed floats with no padding: the struct is stored inline in vectors, so its size is the
// element stride.
static_assert(sizeof(ComplexFloat) == 8 && alignof(ComplexFloat) == 4);

// The position in the list is the expected stored number, from Bool as 0 up to Int16 as 9.
// Inserting a value in the middle of the enum would give old buffers a new meaning.
TEST(SchemaTest, DataTypeValues) {
  const std::vector<DataType> inOrder{DataType::Bool,   DataType::UInt32,       DataType::Int32, DataType::Float32,
                                      DataType::Double, DataType::ComplexFloat, DataType::UInt8, DataType::String,
                                      DataType::UInt16, DataType::Int16};
  for (size_t i = 0; i < inOrder.size(); ++i) {
    EXPECT_EQ(static_cast<int16_t>(inOrder[i]), static_cast<int16_t>(i));
  }
}

TEST(SchemaTest, AbsentTypeIsBool) {
  flatbuffers::FlatBufferBuilder fbb;
  // The builder omits a field equal to its default, so nothing is stored for the type and the
  // accessor has to supply Bool.
  fbb.Finish(CreateVariantArray(fbb, DataType::Bool));
  EXPECT_EQ(flatbuffers::GetRoot<VariantArray>(fbb.GetBufferPointer())->type(), DataType::Bool);
}

// Sections 0 (written without key), 5 and 0xF0000000, each holding
// parameters 0 (without key) and 9.
std::vector<uint8_t> SortedParameterSet() {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<ParameterSection>> sections;
  // The keys are deliberately out of order, as are parameters 9 and 0 below; the Direct builders
  // have to sort them. Values encode their place: parameter 9 of section 5 holds 14.
  for (uint32_t key : {0xF0000000u, 0u, 5u}) {
    std::vector<flatbuffers::Offset<Parameter>> parameters{CreateParameter(fbb, 9, CreateUInt32Scalar(fbb, key + 9)),
                                                           CreateParameter(fbb, 0, CreateUInt32Scalar(fbb, key))};
    sections.push_back(CreateParameterSectionDirect(fbb, key, &parameters));
  }
  fbb.FinishSizePrefixed(CreateParameterSetDirect(fbb, &sections));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TEST(SchemaTest, LookupsUseUnsignedKeysAndAbsentKeyIsZero) {
  const auto bytes = SortedParameterSet();
  ASSERT_TRUE(VerifySizePrefixedParameterSetBuffer(bytes));
  const auto* set = GetSizePrefixedParameterSet(bytes.data());
  // Read as signed, 0xF0000000 would be -268435456 and come first instead of last.
  EXPECT_EQ(set->sections()->Get(2)->key(), 0xF0000000u);  // sorted as unsigned
  for (uint32_t key : {0u, 5u, 0xF0000000u}) {
    const auto* section = FindSection(set, key);
    ASSERT_NE(section, nullptr) << key;
    EXPECT_EQ(FindParameter(section, 0)->value()->uint32_data()->Get(0), key);
    EXPECT_EQ(FindParameter(section, 9)->value()->uint32_data()->Get(0), key + 9);
    // Key 1 falls between the stored keys 0 and 9, so the lookup has neighbours on both sides and
    // must still report null.
    EXPECT_EQ(FindParameter(section, 1), nullptr);
  }
  EXPECT_EQ(FindSection(set, 6), nullptr);
}

// Lookups must return null for a missing vector and for a null set, without reading through
// either. Key 0 is used because it is also the default key.
TEST(SchemaTest, AbsentVectorsFindNothing) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(CreateParameterSet(fbb));
  EXPECT_EQ(FindSection(flatbuffers::GetRoot<ParameterSet>(fbb.GetBufferPointer()), 0), nullptr);
  EXPECT_EQ(FindSection(nullptr, 0), nullptr);
  // Resets the builder for a second buffer; the root from the first one is not used after this.
  fbb.Clear();
  fbb.Finish(CreateParameterSection(fbb, 3));
  EXPECT_EQ(FindParameter(flatbuffers::GetRoot<ParameterSection>(fbb.GetBufferPointer()), 0), nullptr);
}

TEST(SchemaTest, SizePrefixedVerifiersWantTheExactLength) {
  auto bytes = SortedParameterSet();
  EXPECT_TRUE(VerifySizePrefixedParameterSetBuffer(bytes));
  // One trailing byte makes the buffer longer than its length prefix states.
  bytes.push_back(0);
  EXPECT_FALSE(VerifySizePrefixedParameterSetBuffer(bytes));
  // The size is now the original plus 1, so taking off 9 leaves it 8 bytes short of the prefix.
  bytes.resize(bytes.size() - 9);
  EXPECT_FALSE(VerifySizePrefixedParameterSetBuffer(bytes));
  EXPECT_FALSE(VerifySizePrefixedSignalFrameBuffer({}));
}

TEST(SchemaTest, ParameterVerifierChecksStrings) {
  flatbuffers::FlatBufferBuilder fbb;
  // Written ahead of the table builder, since vectors and strings cannot be created while a table
  // is open.
  const auto strings = fbb.CreateVectorOfStrings({"abc"});
  VariantArrayBuilder value(fbb);
  value.add_type(DataType::String);
  value.add_string_data(strings);
  std::vector<flatbuffers::Offset<Parameter>> parameters{CreateParameter(fbb, 1, value.Finish())};
  std::vector<flatbuffers::Offset<ParameterSection>> sections{CreateParameterSectionDirect(fbb, 1, &parameters)};
  fbb.FinishSizePrefixed(CreateParameterSetDirect(fbb, &sections));
  // A writable copy, so that a single byte can be damaged below.
  std::vector<uint8_t> bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  ASSERT_TRUE(VerifySizePrefixedParameterSetBuffer(bytes));
  // Overwrite the terminating NUL of "abc".
  const auto* text = GetSizePrefixedParameterSet(bytes.data())
                         ->sections()
                         ->Get(0)
                         ->parameters()
                         ->Get(0)
                         ->value()
                         ->string_data()
                         ->Get(0);
  // text points into bytes, so the subtraction gives the index of 'a', and 3 more reaches the
  // terminator. The stored length stays 3, so the missing NUL is the sole damage.
  bytes[static_cast<size_t>(reinterpret_cast<const uint8_t*>(text->c_str()) - bytes.data()) + 3] = 'd';
  // Rejection shows that the verifier goes through sections, parameters and values down to the
  // individual strings.
  EXPECT_FALSE(VerifySizePrefixedParameterSetBuffer(bytes));
}

// Builds a frame whose info union holds the same triple table whatever tag is given. Child tables
// and vectors are finished first, because the frame table can only refer to objects already
// written.
std::vector<uint8_t> RadarFrameWithInfoTag(uint8_t tag) {
  flatbuffers::FlatBufferBuilder fbb;
  const auto info = CreateRadarFrameInfoTriple(fbb, 1, 2, 3);
  const std::vector<float> samples{0.5f, -0.5f};
  std::vector<flatbuffers::Offset<BbiqFrame>> frames{CreateBbiqFrameDirect(fbb, 1, 2, &samples, &samples)};
  const auto bbiq = fbb.CreateVector(frames);
  const auto parameters = CreateParameterSet(fbb, 0, 7);
  const auto status = CreateRadarFrameStatusEntry(fbb, 3, 4);
  RadarFrameBuilder frame(fbb);
  frame.add_counter(9);
  frame.add_timestamp(10);
  // The cast lets the tag be a number with no matching enumerator.
  frame.add_info_type(static_cast<RadarFrameInfo>(tag));
  frame.add_info(info.Union());
  frame.add_parameters(parameters);
  frame.add_bbiq_frames(bbiq);
  frame.add_status_type(RadarFrameStatus::RadarFrameStatusEntry);
  frame.add_status(status.Union());
  fbb.FinishSizePrefixed(frame.Finish());
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TEST(SchemaTest, RadarFrameVerifierPassesUnknownInfoTags) {
  // Reading the last sample back shows that the fields outside the union stay usable whatever the
  // tag.
  for (uint8_t tag : {1, 2, 7}) {
    const auto bytes = RadarFrameWithInfoTag(tag);
    EXPECT_TRUE(VerifySizePrefixedRadarFrameBuffer(bytes)) << int(tag);
    EXPECT_EQ(GetSizePrefixedRadarFrame(bytes.data())->bbiq_frames()->Get(0)->q()->Get(1), -0.5f);
  }
}

}  // namespace
}  // namespace Halvex::Serialization
