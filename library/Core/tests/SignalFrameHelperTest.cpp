/*
 * Tests the signal frame writers and readers against each other and against flatc. Most tests
 * build a frame through a callback that receives the builder, then look arrays up by signal and
 * array semantic and compare type, shape and data. Other tests assemble buffers with the generated
 * API to get orders and type mismatches that the helpers are not used to write. The final tests
 * exchange frames with flatc in both directions, so an error shared by writer and reader would
 * still show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "FlatcTool.h"

namespace Halvex::Corvane {
namespace {

namespace ser = Halvex::Serialization;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr uint32_t kSignal = 0xd4d5ad74;  // "fsb"
constexpr uint32_t kArray = 0x781ac48b;

// Copies the elements out so that gmock can match and print them as an ordinary container.
template <typename T>
std::vector<T> Values(const flatbuffers::Vector<T>* vector) {
  const auto span = VectorSpan(vector);
  return {span.begin(), span.end()};
}

class FrameTest : public ::testing::Test {
 protected:
  // Builds into slot_ and returns a frame that is read from the same slot, so finish with one
  // result before calling Write again.
  template <typename Build>
  const ser::SignalFrame* Write(Build&& build) {
    WriteSignalFrame(slot_, std::forward<Build>(build));
    return ReadSignalFrame(slot_);
  }
  gsl::span<const uint8_t> Bytes() { return slot_.GetBuffer(); }

  // This is the slot type of the Corvane namespace, not the generated ser::SignalFrame table that
  // Write returns.
  SignalFrame slot_;
};

// --- Shapes ---

TEST(ArrayShapeTest, ElementCount) {
  // A shape without dimensions describes a single element, the empty product, while a zero
  // dimension makes the count 0.
  EXPECT_EQ(ArrayShape{}.ElementCount(), 1u);
  EXPECT_EQ((ArrayShape{2, 3}).ElementCount(), 6u);
  EXPECT_EQ((ArrayShape{65535, 0, 7}).ElementCount(), 0u);
  // 256^8 = 2^64 would wrap to 0; the count saturates instead.
  EXPECT_EQ((ArrayShape{256, 256, 256, 256, 256, 256, 256, 256}).ElementCount(), UINT64_MAX);
}

TEST(ArrayShapeTest, AcceptsAnyIntegerContainer) {
  // The source type may be wider than 16 bits or signed; what matters is that the values fit.
  // 65535 is the largest accepted dimension.
  const std::vector<uint64_t> wide{2, 65535};
  const std::array<int, 2> narrow{4, 5};
  const int rows = 3;
  const size_t cols = 4;
  EXPECT_THAT(ArrayShape(wide).Dimensions(), ElementsAre(2, 65535));
  EXPECT_THAT(ArrayShape(narrow).Dimensions(), ElementsAre(4, 5));
  EXPECT_THAT((ArrayShape{rows, cols}).Dimensions(), ElementsAre(3, 4));
}

TEST(ArrayShapeTest, RefusesDimensionsOutside16Bits) {
  const std::vector<uint64_t> tooWide{2, 65536};
  EXPECT_THROW(ArrayShape{tooWide}, std::runtime_error);
  EXPECT_THROW((ArrayShape{-1}), std::runtime_error);
  // 2^32 has zeros in its low 16 bits, so a plain narrowing would turn it into dimension 0.
  EXPECT_THROW((ArrayShape{uint64_t{1} << 32}), std::runtime_error);
}

// Eight dimensions fit, as the element count test shows; a ninth exceeds the fixed capacity and
// throws instead of allocating.
TEST(ArrayShapeTest, NineDimensionsOverflowTheList) {
  EXPECT_THAT(([] { ArrayShape{1, 1, 1, 1, 1, 1, 1, 1, 1}; }),
              (ThrowsMessage<std::bad_alloc>(std::string("boost::container::bad_alloc thrown"))));
}

// --- BuildVariantArray ---

TEST(BuildVariantArrayTest, StoresEveryElementAndRefusesTooFew) {
  flatbuffers::FlatBufferBuilder fbb;
  // One element more than 2 * 3 needs. The surplus is stored too, so the data vector may be longer
  // than the shape product.
  const std::vector<float> seven{1, 2, 3, 4, 5, 6, 7};
  const auto offset = BuildVariantArray(fbb, {2, 3}, seven);
  fbb.Finish(offset);
  const auto* array = flatbuffers::GetRoot<ser::VariantArray>(fbb.GetBufferPointer());
  EXPECT_EQ(array->type(), ser::DataType::Float32);
  EXPECT_THAT(Values(array->shape()), ElementsAre(2, 3));
  EXPECT_THAT(Values(array->float_data()), ElementsAreArray(seven));

  const std::vector<float> five{1, 2, 3, 4, 5};
  EXPECT_THAT(
      [&] {
        BuildVariantArray(fbb, {2, 3}, five);
      },
      (ThrowsMessage<std::runtime_error>(std::string("shape > size"))));
  EXPECT_THAT(
      [&] {
        // The count saturates at UINT64_MAX and is refused. Had it wrapped to 0, five elements
        // would have seemed enough.
        BuildVariantArray(fbb, {256, 256, 256, 256, 256, 256, 256, 256}, five);
      },
      (ThrowsMessage<std::runtime_error>(std::string("shape > size"))));
}

TEST(BuildVariantArrayTest, EmptyShapeHoldsOneElement) {
  flatbuffers::FlatBufferBuilder fbb;
  const std::array<int32_t, 1> one{42};
  // An empty shape still requires one element, so a single value passes and an empty vector throws
  // on the next line.
  EXPECT_NO_THROW(BuildVariantArray(fbb, {}, one));
  EXPECT_THROW(BuildVariantArray(fbb, {}, std::vector<int32_t>{}), std::runtime_error);
}

TEST(BuildVariantArrayTest, WideDimensionIteratorsAreCheckedNotWrapped) {
  flatbuffers::FlatBufferBuilder fbb;
  const std::vector<float> data(4);
  const std::vector<uint64_t> fits{2, 2};
  // 65538 modulo 65536 is 2, so a truncated shape would match the four elements and hide the
  // error.
  const std::vector<uint64_t> wraps{65536 + 2, 2};  // would store as [2, 2] if truncated
  EXPECT_NO_THROW(BuildVariantArray<float>(fbb, fits.begin(), fits.end(), data));
  EXPECT_THAT([&] { BuildVariantArray<float>(fbb, wraps.begin(), wraps.end(), data); },
              (ThrowsMessage<std::runtime_error>(HasSubstr("16 bits"))));
}

// Every element type lands in the vector its DataType names and reads back.
template <typename T>
void ExpectRoundTrip(std::vector<T> values, ser::DataType type) {
  SignalFrame slot;
  // The shape is one dimension taken from the number of values, so shape and data can both be
  // checked against the same input.
  WriteSignalFrame(slot,
                   [&](auto& fbb) { return BuildSignalFrame<T>(fbb, {values.size()}, 1, 2, kSignal, kArray, values); });
  const auto* frame = ReadSignalFrame(slot);
  // The type is checked separately from the data, because the typed reader below throws on a
  // mismatch instead of saying what was stored.
  EXPECT_EQ(FindVariantArray(frame, kSignal, kArray)->type(), type);
  auto [shape, data] = GetSignalHelper<T>(frame, kSignal, kArray);
  EXPECT_THAT(Values(shape), ElementsAre(values.size()));
  ASSERT_NE(data, nullptr);
  EXPECT_THAT(Values(data), ElementsAreArray(values));
}

TEST(BuildVariantArrayTest, ElementTypesRoundTrip) {
  // The values sit at range limits or need the full precision of their type, so storing them
  // through a narrower or differently signed type would change them.
  ExpectRoundTrip<float>({1.5f, -2.0f}, ser::DataType::Float32);
  ExpectRoundTrip<double>({1e-300, 2.0}, ser::DataType::Double);
  ExpectRoundTrip<uint32_t>({0, UINT32_MAX}, ser::DataType::UInt32);
  ExpectRoundTrip<int32_t>({INT32_MIN, 7}, ser::DataType::Int32);
  ExpectRoundTrip<uint16_t>({0, UINT16_MAX}, ser::DataType::UInt16);
  ExpectRoundTrip<int16_t>({INT16_MIN, INT16_MAX}, ser::DataType::Int16);
  ExpectRoundTrip<uint8_t>({0, 255}, ser::DataType::UInt8);
}

TEST_F(FrameTest, ComplexArraysRoundTrip) {
  const std::vector<ser::ComplexFloat> values{{1.0f, -1.0f}, {0.5f, 2.0f}};
  // Without an explicit template argument, the element type is deduced from the values.
  const auto* frame = Write([&](auto& fbb) { return BuildSignalFrame(fbb, {2}, 1, 2, kSignal, kArray, values); });
  auto [shape, data] = GetSignalHelper<ser::ComplexFloat>(frame, kSignal, kArray);
  const auto read = VectorSpan(data);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].real(), 0.5f);
  EXPECT_EQ(read[1].imag(), 2.0f);
}

// --- Bool arrays: either writer, any reader ---

TEST_F(FrameTest, BoolArraysReadFromEitherVector) {
  // The C++ element type decides the stored type: bool is written as Bool, and uint8_t as UInt8
  // even when it holds just 0 and 1.
  const std::array<bool, 3> flags{true, false, true};
  const auto* frame = Write([&](auto& fbb) {
    SignalList signals;
    AppendSignal(signals, fbb, 1, kArray, {3}, flags);  // writes bool_data
    AppendSignal(signals, fbb, 3, kArray, {3}, std::array<uint8_t, 3>{1, 0, 1});
    return BuildSignalFrameFromSignals(fbb, 1, 2, 0, signals);
  });
  // Signal 1 must use bool_data and leave uint8_data absent, the reverse of what ArrayEntry<bool>
  // does in the next test.
  const auto* fromTriple = FindVariantArray(frame, 1, kArray);
  ASSERT_NE(fromTriple->bool_data(), nullptr);
  EXPECT_EQ(fromTriple->uint8_data(), nullptr);
  EXPECT_THAT(Values(GetSignalHelper<bool>(frame, 1, kArray).second), ElementsAre(1, 0, 1));
  // UInt8 data is not Bool data.
  EXPECT_THROW(GetSignalHelper<bool>(frame, 3, kArray), std::runtime_error);
}

TEST_F(FrameTest, BoolEntriesGoToUint8DataAndReadBack) {
  // Four flags against a shape of {2}: the entry stores the first two, false and true, which read
  // back as 0 and 1.
  const std::array<bool, 4> flags{false, true, true, false};
  const auto* frame = Write([&](auto& fbb) {
    return BuildSignalFrameMultiArray(fbb, 1, 2, 0, kSignal, ArrayEntry<bool>{kArray, {2}, flags});
  });
  // The type says Bool although the bytes are in uint8_data, so the bool reader has to look in
  // both vectors.
  const auto* array = FindVariantArray(frame, kSignal, kArray);
  EXPECT_EQ(array->type(), ser::DataType::Bool);
  EXPECT_EQ(array->bool_data(), nullptr);
  EXPECT_THAT(Values(array->uint8_data()), ElementsAre(0, 1));
  EXPECT_THAT(Values(GetSignalHelper<bool>(frame, kSignal, kArray).second), ElementsAre(0, 1));
}

// --- Frame builders ---

TEST_F(FrameTest, BuildSignalFrameWritesOneSignalWithStateChanges) {
  // Covers the plain single-signal writer with its optional state changes, then the framing of the
  // finished bytes.
  const std::vector<float> samples{1, 2, 3, 4};
  const auto* frame = Write([&](auto& fbb) {
    // As a function argument, the state changes are written to fbb before the frame table that
    // refers to them is opened.
    return BuildSignalFrame(fbb, {2, 2}, 7u, 1700000000123ull, kSignal, kArray, samples,
                            createStateChanges(fbb, frameConfig{true, 300, 0.25f, 0.5f, 2}));
  });
  EXPECT_EQ(frame->counter(), 7u);
  EXPECT_EQ(frame->timestamp(), 1700000000123ull);
  EXPECT_EQ(frame->reserved(), nullptr);
  ASSERT_EQ(frame->signals()->size(), 1u);
  EXPECT_EQ(frame->signals()->Get(0)->reserved(), nullptr);
  EXPECT_EQ(ReadFrameConfig(GetStateChanges(frame)).numberOfBins, 300);
  EXPECT_THAT(Values(GetSignalHelper<float>(frame, kSignal, kArray).second), ElementsAreArray(samples));
  // Size-prefixed, without file identifier: the length word counts the rest.
  EXPECT_EQ(flatbuffers::ReadScalar<uint32_t>(Bytes().data()), Bytes().size() - 4);
  // The last argument says the buffer is size-prefixed, so the identifier is looked for after the
  // length word.
  EXPECT_FALSE(flatbuffers::BufferHasIdentifier(Bytes().data(), "CORV", true));
  EXPECT_TRUE(ser::VerifySizePrefixedSignalFrameBuffer(Bytes()));
}

TEST_F(FrameTest, WithoutStateChangesTheFieldIsAbsent) {
  const auto* frame =
      Write([&](auto& fbb) { return BuildSignalFrame(fbb, {1}, 1, 2, kSignal, kArray, std::array<float, 1>{}); });
  // Absent state changes must read as null through both the raw field and the helper, not as an
  // empty buffer.
  EXPECT_EQ(frame->state_changes(), nullptr);
  EXPECT_EQ(GetStateChanges(frame), nullptr);
}

TEST_F(FrameTest, MultiArrayWritesArraysSortedBySemantic) {
  const std::vector<float> a{1.0f};
  const std::vector<uint32_t> b{2, 3};
  const std::vector<int16_t> c{-4};
  const auto* frame = Write([&](auto& fbb) {
    // Arguments come in groups of semantic, shape and data, with one template type for each group.
    // The semantics 0x30, 0x10, 0x20 are out of order on purpose.
    return BuildSignalFrameMultiArray<float, uint32_t, int16_t>(fbb, 1, 2, 0, kSignal, 0x30, {1}, a, 0x10, {2}, b, 0x20,
                                                                {1}, c);
  });
  const auto* arrays = frame->signals()->Get(0)->arrays();
  ASSERT_EQ(arrays->size(), 3u);
  EXPECT_EQ(arrays->Get(0)->semantic(), 0x10u);
  EXPECT_EQ(arrays->Get(1)->semantic(), 0x20u);
  EXPECT_EQ(arrays->Get(2)->semantic(), 0x30u);
  // After sorting, each semantic must still lead to its own data: 0x10 was given second and holds
  // 2 and 3.
  EXPECT_THAT(Values(GetSignalHelper<uint32_t>(frame, kSignal, 0x10).second), ElementsAre(2, 3));
  EXPECT_THAT(Values(GetSignalHelper<int16_t>(frame, kSignal, 0x20).second), ElementsAre(-4));
}

// Unlike BuildVariantArray, an entry cuts surplus data: five doubles with shape {2, 2} are stored
// as four. Too few elements are still an error.
TEST_F(FrameTest, EntriesStoreExactlyTheShapeProduct) {
  const std::vector<double> d{1, 2, 3, 4, 5};
  const std::vector<int32_t> i{9, 8, 7};
  const auto* frame = Write([&](auto& fbb) {
    return BuildSignalFrameMultiArray(fbb, 1, 2, 0, kSignal, ArrayEntry<double>{0x30, {2, 2}, d},
                                      ArrayEntry<int32_t>{0x10, {3}, i});
  });
  EXPECT_EQ(frame->signals()->Get(0)->arrays()->Get(0)->semantic(), 0x10u);
  EXPECT_THAT(Values(GetSignalHelper<double>(frame, kSignal, 0x30).second), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(Values(GetSignalHelper<int32_t>(frame, kSignal, 0x10).second), ElementsAre(9, 8, 7));

  flatbuffers::FlatBufferBuilder fbb;
  EXPECT_THAT(
      [&] {
        // The shape asks for 2 * 3 = 6 elements and d has five.
        BuildSignalFrameMultiArray(fbb, 1, 2, 0, kSignal, ArrayEntry<double>{0x30, {2, 3}, d});
      },
      (ThrowsMessage<std::runtime_error>(std::string("shape > size"))));
}

TEST_F(FrameTest, GenerateSignalFrameCallsTheGeneratorInOrder) {
  std::vector<uint64_t> calls;
  const auto* frame = Write([&](auto& fbb) {
    // The generator gets a flat index from 0 to 5 for the shape {2, 3}, and its return type
    // selects the element type, here uint8_t. Recording the indexes shows that it runs once per
    // element, in order.
    return GenerateSignalFrame(fbb, {2, 3}, 5, 6, kSignal, kArray, [&](uint64_t index) {
      calls.push_back(index);
      return static_cast<uint8_t>(index * 10);
    });
  });
  EXPECT_THAT(calls, ElementsAre(0, 1, 2, 3, 4, 5));
  auto [shape, data] = GetSignalHelper<uint8_t>(frame, kSignal, kArray);
  EXPECT_THAT(Values(shape), ElementsAre(2, 3));
  EXPECT_THAT(Values(data), ElementsAre(0, 10, 20, 30, 40, 50));
  // Writes a second frame into the same slot, so shape and data from the first are not used past
  // this point. A generator returning float must give a Float32 array.
  EXPECT_EQ(FindVariantArray(Write([](auto& fbb) {
                               return GenerateSignalFrame(fbb, {2}, 0, 0, kSignal, kArray,
                                                          [](uint64_t) { return 1.0f; });
                             }),
                             kSignal, kArray)
                ->type(),
            ser::DataType::Float32);
}

TEST_F(FrameTest, AppendSignalSortsSignalsAndArrays) {
  const std::vector<uint32_t> ids{1, 2};
  const std::vector<float> values{0.5f};
  const auto* frame = Write([&](auto& fbb) {
    SignalList signals;
    // Arrays 0x2 and 0x1 are appended in descending order, and the signals as 300, 100, 200, so
    // sorting is needed at both levels.
    AppendSignal(signals, fbb, 300, 0x2, {2}, ids, 0x1, {1}, values);
    AppendSignal(signals, fbb, 100, 0x1, {1}, values);
    AppendSignal(signals, fbb, 200, 0x1, {1}, values);
    return BuildSignalFrameFromSignals(fbb, 1, 2, 0, signals);
  });
  std::vector<uint32_t> order;
  for (const auto* signal : *frame->signals()) {
    order.push_back(signal->semantic());
  }
  EXPECT_THAT(order, ElementsAre(100, 200, 300));
  // GetSignal takes the start of the raw buffer, length prefix included, instead of a parsed
  // frame.
  const auto* arrays = GetSignal(Bytes().data(), 300)->arrays();
  EXPECT_EQ(arrays->Get(0)->semantic(), 0x1u);
  EXPECT_THAT(Values(GetSignalHelper<uint32_t>(frame, 300, 0x2).second), ElementsAre(1, 2));
}

TEST(AppendSignalTest, NinthSignalOverflowsTheList) {
  flatbuffers::FlatBufferBuilder fbb;
  SignalList signals;
  const std::array<float, 1> value{};
  // Fills the list to its capacity, which must succeed; the append after the loop is the one that
  // overflows.
  for (uint32_t i = 0; i < kMaxSignalsPerFrame; ++i) {
    AppendSignal(signals, fbb, i, 1, {1}, value);
  }
  EXPECT_THAT([&] { AppendSignal(signals, fbb, 9, 1, {1}, value); },
              (ThrowsMessage<std::bad_alloc>(std::string("boost::container::bad_alloc thrown"))));
}

TEST(NestStateChangesTest, NestedBufferKeepsItsAlignment) {
  // A ParameterSet holding a double needs 8-byte alignment to read in place.
  flatbuffers::FlatBufferBuilder nested;
  const std::vector<double> value{0.25};
  std::vector<flatbuffers::Offset<ser::Parameter>> parameters{
      ser::CreateParameter(nested, 1,
                           ser::CreateVariantArrayDirect(nested, ser::DataType::Double, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, &value))};
  std::vector<flatbuffers::Offset<ser::ParameterSection>> sections{
      ser::CreateParameterSectionDirect(nested, 1, &parameters)};
  nested.FinishSizePrefixed(ser::CreateParameterSetDirect(nested, &sections));
  // Confirms the premise: if the nested buffer needed less alignment, the loop below would pass
  // without proving anything.
  ASSERT_EQ(nested.GetBufferMinAlignment(), 8u);

  for (size_t padding = 0; padding < 8; ++padding) {
    flatbuffers::FlatBufferBuilder fbb;
    // Unrelated bytes of length 0 to 7 shift the position at which the nested buffer would
    // otherwise land, so alignment cannot come about by luck.
    fbb.CreateVector(std::vector<uint8_t>(padding, 0xAA));
    // The alignment is handed over separately because the nested bytes alone do not tell the outer
    // builder what they need.
    const auto stateChanges =
        NestStateChanges(fbb, {nested.GetBufferPointer(), nested.GetSize()}, nested.GetBufferMinAlignment());
    fbb.FinishSizePrefixed(ser::CreateSignalFrame(fbb, 1, 2, 0, stateChanges));
    const auto* frame = ReadSignalFrame({fbb.GetBufferPointer(), fbb.GetSize()});
    const auto* bytes = frame->state_changes();
    // The nested data must start at a multiple of 8 from the start of the outer buffer for the
    // double inside to be read in place.
    EXPECT_EQ((bytes->data() - fbb.GetBufferPointer()) % 8, 0) << padding;
    // Padding belongs outside the nested buffer, so its size must be unchanged.
    EXPECT_EQ(bytes->size(), nested.GetSize());
    const auto* parameter = ser::FindParameter(ser::FindSection(GetStateChanges(frame), 1), 1);
    EXPECT_EQ(parameter->value()->double_data()->Get(0), 0.25);
  }
}

// --- Readers ---

// An unsorted frame, as files and sockets may deliver: signal 5 twice, the
// first without array 2.
const ser::SignalFrame* BuildUnsortedFrame(flatbuffers::FlatBufferBuilder& fbb) {
  // Writes one signal with a single one-element float array; the distinct values tell later which
  // one a lookup picked.
  auto signal = [&](uint32_t semantic, uint32_t arraySemantic, float value) {
    const std::vector<float> data{value};
    const std::vector<uint16_t> shape{1};
    const auto array =
        ser::CreateVariantArrayDirect(fbb, ser::DataType::Float32, &shape, nullptr, nullptr, nullptr, &data);
    const auto arrays = fbb.CreateVector(std::vector{ser::CreateSignalArray(fbb, arraySemantic, array)});
    return ser::CreateSignal(fbb, semantic, arrays);
  };
  // Not the sorting Direct builders: the order must stay as written.
  const std::vector<flatbuffers::Offset<ser::Signal>> signals{signal(9, 1, 1.0f), signal(5, 1, 2.0f),
                                                              signal(5, 2, 3.0f), signal(5, 2, 4.0f)};
  fbb.FinishSizePrefixed(ser::CreateSignalFrame(fbb, 1, 2, 0, 0, fbb.CreateVector(signals)));
  // The returned frame points into fbb, so the caller has to keep the builder alive and unchanged
  // while using it.
  return ReadSignalFrame(gsl::span<const uint8_t>(fbb.GetBufferPointer(), fbb.GetSize()));
}

TEST(SignalReaderTest, ScansFrontToBackFirstMatchWins) {
  flatbuffers::FlatBufferBuilder fbb;
  const auto* frame = BuildUnsortedFrame(fbb);
  // The order is 9, 5, 5, 5, so a lookup relying on sorted keys could miss signal 5 or land on a
  // later one.
  const auto* signal = GetSignal(fbb.GetBufferPointer(), 5);
  ASSERT_NE(signal, nullptr);
  // Array semantic 1 identifies the first of the three signals numbered 5.
  EXPECT_EQ(signal->arrays()->Get(0)->semantic(), 1u);
  EXPECT_EQ(GetSignal(fbb.GetBufferPointer(), 6), nullptr);
  // The first signal 5 lacks array 2; the search goes on to the next one.
  EXPECT_THAT(Values(GetSignalHelper<float>(frame, 5, 2).second), ElementsAre(3.0f));
  // Signal 9 exists but holds array 1 alone, so a match on the signal is not enough.
  EXPECT_EQ(FindVariantArray(frame, 9, 2), nullptr);
  EXPECT_EQ(FindVariantArray(nullptr, 9, 1), nullptr);
}

TEST(SignalReaderTest, FramesWithoutSignalsOrArraysFindNothing) {
  flatbuffers::FlatBufferBuilder fbb;
  // Signal 5 is found but has no arrays vector at all, which must count as not found.
  std::vector<flatbuffers::Offset<ser::Signal>> signals{ser::CreateSignal(fbb, 5)};
  fbb.FinishSizePrefixed(ser::CreateSignalFrameDirect(fbb, 1, 2, nullptr, nullptr, &signals));
  EXPECT_EQ(FindVariantArray(ReadSignalFrame({fbb.GetBufferPointer(), fbb.GetSize()}), 5, 1), nullptr);

  flatbuffers::FlatBufferBuilder empty;
  empty.FinishSizePrefixed(ser::CreateSignalFrame(empty, 1, 2));
  EXPECT_EQ(GetSignal(empty.GetBufferPointer(), 0), nullptr);
  // Something missing gives a pair of nulls, whereas an array of the wrong type throws; callers
  // can tell the two cases apart.
  const auto [shape, data] = GetSignalHelper<float>(ReadSignalFrame({empty.GetBufferPointer(), empty.GetSize()}), 0, 0);
  EXPECT_EQ(shape, nullptr);
  EXPECT_EQ(data, nullptr);
}

TEST(SignalReaderTest, WrongOrMissingTypeIsABadDatatype) {
  flatbuffers::FlatBufferBuilder fbb;
  const std::vector<int32_t> ints{1};
  const std::vector<float> floats{1.0f};
  // The shape is left out here and below, so the type check has to work without one.
  const auto int32Array = ser::CreateVariantArrayDirect(fbb, ser::DataType::Int32, nullptr, nullptr, nullptr, &ints);
  // No type field: a Bool array, whatever vector it fills.
  const auto untyped =
      ser::CreateVariantArrayDirect(fbb, ser::DataType::Bool, nullptr, nullptr, nullptr, nullptr, &floats);
  std::vector<flatbuffers::Offset<ser::SignalArray>> arrays{ser::CreateSignalArray(fbb, 1, int32Array),
                                                            ser::CreateSignalArray(fbb, 2, untyped)};
  std::vector<flatbuffers::Offset<ser::Signal>> signals{ser::CreateSignalDirect(fbb, 5, &arrays)};
  fbb.FinishSizePrefixed(ser::CreateSignalFrameDirect(fbb, 1, 2, nullptr, nullptr, &signals));
  const auto* frame = ReadSignalFrame({fbb.GetBufferPointer(), fbb.GetSize()});
  // Array 1 is Int32 and array 2 counts as Bool. Array 2 does hold floats, yet the request fails,
  // because the type field decides and not the vector that is filled.
  for (const uint32_t array : {1u, 2u}) {
    EXPECT_THAT([&] { GetSignalHelper<float>(frame, 5, array); },
                (ThrowsMessage<std::runtime_error>(std::string("Semantic has bad datatype."))));
  }
  // The same array reads normally once the matching type is asked for.
  EXPECT_THAT(Values(GetSignalHelper<int32_t>(frame, 5, 1).second), ElementsAre(1));
}

// --- Cross-check with flatc as an independent encoder and decoder ---

TEST(FlatcCrossCheckTest, FixtureEncodedByFlatcReadsBack) {
  // The bytes come from flatc, so the readers are tested without the writers of this library.
  const auto bytes = testing::FlatcEncodeFixture("SignalFrame.fbs", "signal_frame.json");
  ASSERT_TRUE(ser::VerifySizePrefixedSignalFrameBuffer(bytes));
  const auto* frame = ReadSignalFrame(bytes);
  // 4000000000 is above INT32_MAX, so a counter read as signed would show up here.
  EXPECT_EQ(frame->counter(), 4000000000u);
  EXPECT_EQ(frame->timestamp(), 1700000000123ull);

  auto [shape, floats] = GetSignalHelper<float>(frame, kSignal, 30);
  EXPECT_THAT(Values(shape), ElementsAre(2, 3));
  EXPECT_THAT(Values(floats), ElementsAre(0.5f, -1.25f, 2.0f, 3.5f, 1e-3f, -7.0f));
  EXPECT_THAT(Values(GetSignalHelper<bool>(frame, kSignal, 10).second), ElementsAre(1, 0, 1));
  EXPECT_THAT(Values(GetSignalHelper<bool>(frame, kSignal, 20).second), ElementsAre(0, 1));
  const auto complex = VectorSpan(GetSignalHelper<ser::ComplexFloat>(frame, kSignal, 40).second);
  // Fatal, because the next line indexes the span.
  ASSERT_EQ(complex.size(), 2u);
  EXPECT_EQ(complex[0].imag(), -1.0f);
  EXPECT_THAT(Values(GetSignalHelper<int16_t>(frame, 7, 1).second), ElementsAre(-32768, 32767));
  EXPECT_THAT(Values(GetSignalHelper<uint32_t>(frame, 7, 2).second), ElementsAre(4294967295u));
  EXPECT_THAT(Values(GetSignalHelper<double>(frame, 7, 3).second), ElementsAre(2.5e-300));
  EXPECT_NE(GetSignal(bytes.data(), 7), nullptr);
}

TEST_F(FrameTest, OurFramesDecodeWithFlatc) {
  const std::vector<float> samples{0.5f, -1.25f, 3.0f};
  const std::array<bool, 2> flags{true, false};
  const std::vector<int16_t> shorts{-7};
  // The returned frame is ignored; flatc decodes the raw bytes of the slot instead. Signals and
  // arrays are again appended out of order, so the decoded order shows the sorting as well.
  Write([&](auto& fbb) {
    SignalList signals;
    AppendSignal(signals, fbb, 200, 0x2, {1, 3}, samples, 0x1, {2}, flags);
    AppendSignal(signals, fbb, 100, 0x5, {1}, shorts);
    return BuildSignalFrameFromSignals(fbb, 42, 1700000000123ull,
                                       createStateChanges(fbb, frameConfig{false, 64, 0.5f, 0.25f, 1}), signals);
  });
  const auto json = testing::FlatcDecode("SignalFrame.fbs", Bytes());
  EXPECT_EQ(json.get<uint32_t>("counter"), 42u);
  EXPECT_EQ(json.get<uint64_t>("timestamp"), 1700000000123ull);
  const auto& signals = json.get_child("signals");
  ASSERT_EQ(signals.size(), 2u);
  // Array elements are children without a usable name, so they are reached by iterating: signal
  // 100 first and then 200.
  const auto& first = signals.begin()->second;
  const auto& second = std::next(signals.begin())->second;
  EXPECT_EQ(first.get<uint32_t>("semantic"), 100u);
  // The empty part between the two dots steps into an array element, which has an empty key. This
  // suits signal 100, as it has one array.
  EXPECT_EQ(first.get<std::string>("arrays..data.type"), "Int16");
  // The decoded tree keeps values as text, so the comparisons use strings in the form flatc
  // prints.
  EXPECT_THAT(testing::JsonValues(first.get_child("arrays..data.int16_data")), ElementsAre("-7"));
  EXPECT_EQ(second.get<uint32_t>("semantic"), 200u);
  const auto& arrays = second.get_child("arrays");
  ASSERT_EQ(arrays.size(), 2u);
  // Semantic 0x1 was appended second but sorts ahead of 0x2, so the bool array comes first.
  const auto& boolArray = arrays.begin()->second;
  const auto& floatArray = std::next(arrays.begin())->second;
  EXPECT_EQ(boolArray.get<uint32_t>("semantic"), 1u);
  EXPECT_EQ(boolArray.get<std::string>("data.type"), "Bool");
  EXPECT_THAT(testing::JsonValues(boolArray.get_child("data.bool_data")), ElementsAre("true", "false"));
  EXPECT_EQ(floatArray.get<std::string>("data.type"), "Float32");
  EXPECT_THAT(testing::JsonValues(floatArray.get_child("data.shape")), ElementsAre("1", "3"));
  EXPECT_THAT(testing::JsonValues(floatArray.get_child("data.float_data")), ElementsAre("0.5", "-1.25", "3.0"));
  // The state changes are a nested size-prefixed buffer of their own.
  const auto stateChanges = testing::JsonValues(json.get_child("state_changes"));
  std::vector<uint8_t> nested;
  // flatc prints the nested buffer as a list of decimal numbers, which are turned back into bytes
  // here.
  for (const auto& byte : stateChanges) {
    nested.push_back(static_cast<uint8_t>(std::stoi(byte)));
  }
  // Decoding the bytes by themselves shows that they form a complete ParameterSet with a length
  // prefix of its own.
  const auto decoded = testing::FlatcDecode("ParameterSet.fbs", nested);
  EXPECT_EQ(decoded.get<uint32_t>("sections..key"), 0x5287c15au);
}

}  // namespace
}  // namespace Halvex::Corvane
