/*
 * Tests how parameter arrays and whole parameter messages are written into FlatBuffers, by reading
 * the finished bytes back. The array tests wrap one VariantArray as the root of its own buffer,
 * while the message tests build a size-prefixed ParameterSet and reach its values through the
 * section and parameter lookups. One message is also compared with a buffer that flatc makes from
 * JSON. The last test sends messages through mocked services to see which bytes subscribers get
 * when one builder is used repeatedly.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Core/Errors.h"
#include "Core/ParameterBuilder.h"
#include "Core/tests/ParameterSetTestSupport.h"

namespace {

using Halvex::Corvane::BuildParameterMessage;
using Halvex::Corvane::CreateBoolVariantArray;
using Halvex::Corvane::CreateInt32Scalar;
using Halvex::Corvane::CreateStringScalar;
using Halvex::Corvane::ParameterBuilder;
using Halvex::Corvane::ParameterEntryInput;
using namespace Halvex::Serialization;
using Halvex::Corvane::FlowConfigurationError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Copies a FlatBuffers vector so that it can be compared with standard containers and matchers. A
// field that is absent reads as null and becomes an empty result, so this cannot tell a missing
// vector from an empty one; tests that care compare the pointer itself.
template <typename Vector>
std::vector<typename Vector::return_type> ToVector(const Vector* vector) {
  return vector ? std::vector<typename Vector::return_type>(vector->begin(), vector->end())
                : std::vector<typename Vector::return_type>{};
}

// Finishes `root` as the buffer's root table so it can be read back.
class VariantArrayBuffer {
 public:
  // The callable gets the member builder and returns the offset of the array it wrote. References
  // from the operators below point into that builder, so they are valid only while this object
  // lives.
  template <typename Build>
  explicit VariantArrayBuffer(Build build) {
    fbb_.Finish(build(fbb_));
  }
  const VariantArray& operator*() const { return *flatbuffers::GetRoot<VariantArray>(fbb_.GetBufferPointer()); }
  const VariantArray* operator->() const { return &**this; }

 private:
  flatbuffers::FlatBufferBuilder fbb_;
};

// The lambda runs inside the constructor, while rows still exists, so capturing it by reference is
// enough.
template <typename T>
VariantArrayBuffer Build2D(std::vector<std::vector<T>> rows) {
  return VariantArrayBuffer(
      [&](flatbuffers::FlatBufferBuilder& fbb) { return ParameterBuilder(fbb).CreateVariant2DArray<T>(rows); });
}

TEST(CreateVariant2DArrayTest, ShapeFollowsRowsAndColumns) {
  struct Case {
    std::vector<std::vector<int32_t>> rows;
    std::vector<uint16_t> shape;
    std::vector<int32_t> data;
  };
  // One row collapses to a single dimension, {3}, but one column keeps both, {3, 1}. Empty input
  // still gets two dimensions: no rows give {0, 0} and two empty rows give {2, 0}. Data are laid
  // out row after row.
  const std::vector<Case> cases = {
      {{{1, 2, 3}}, {3}, {1, 2, 3}},
      {{{1, 2}, {3, 4}, {5, 6}}, {3, 2}, {1, 2, 3, 4, 5, 6}},
      {{{7}, {8}, {9}}, {3, 1}, {7, 8, 9}},
      {{}, {0, 0}, {}},
      {{{}, {}}, {2, 0}, {}},
  };
  for (const auto& c : cases) {
    const auto array = Build2D(c.rows);
    EXPECT_EQ(array->type(), DataType::Int32);
    EXPECT_EQ(ToVector(array->shape()), c.shape);
    EXPECT_EQ(ToVector(array->int32_data()), c.data);
  }
}

TEST(CreateVariant2DArrayTest, RefusesRaggedRowsAndShapesBeyondSixteenBits) {
  // The first two have a second row shorter or longer than the first. The others need a dimension
  // of 65536, one more than a uint16_t shape entry holds: as the only row's length, as the row
  // count, and as the length of two rows.
  const std::vector<std::vector<std::vector<uint8_t>>> refused = {
      {{1, 2}, {3}},
      {{1}, {2, 3}},
      {std::vector<uint8_t>(65536, 1)},
      std::vector<std::vector<uint8_t>>(65536, std::vector<uint8_t>{1}),
      {std::vector<uint8_t>(65536, 1), std::vector<uint8_t>(65536, 1)},
  };
  for (const auto& rows : refused) {
    flatbuffers::FlatBufferBuilder fbb;
    try {
      ParameterBuilder(fbb).CreateVariant2DArray<uint8_t>(rows);
      // Reached only when nothing was thrown, so an accepted input is reported instead of passing
      // silently.
      ADD_FAILURE() << "accepted " << rows.size() << " rows";
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), "bad parameter dimensions");
    }
  }
  // 65535 is the largest dimension that still fits, so the limit itself is accepted.
  EXPECT_THAT(ToVector(Build2D<uint8_t>({std::vector<uint8_t>(65535, 1)})->shape()), ElementsAre(65535));
}

TEST(CreateVariant2DArrayTest, EachElementTypeFillsItsOwnVector) {
  const auto bools = Build2D<bool>({{true, false, true}});
  EXPECT_EQ(bools->type(), DataType::Bool);
  EXPECT_THAT(ToVector(bools->shape()), ElementsAre(3));
  // Booleans are stored as bytes, hence the comparison with 1 and 0.
  EXPECT_THAT(ToVector(bools->bool_data()), ElementsAre(1, 0, 1));

  const auto strings = Build2D<std::string>({{"a", "b"}, {"c", "d"}});
  EXPECT_EQ(strings->type(), DataType::String);
  EXPECT_THAT(ToVector(strings->shape()), ElementsAre(2, 2));
  ASSERT_EQ(strings->string_data()->size(), 4u);
  EXPECT_EQ(strings->string_data()->Get(0)->str(), "a");
  EXPECT_EQ(strings->string_data()->Get(3)->str(), "d");

  const auto doubles = Build2D<double>({{1.5, -2.25}});
  EXPECT_EQ(doubles->type(), DataType::Double);
  EXPECT_THAT(ToVector(doubles->double_data()), ElementsAre(1.5, -2.25));

  const auto floats = Build2D<float>({{0.5f}, {1.5f}});
  EXPECT_EQ(floats->type(), DataType::Float32);
  EXPECT_THAT(ToVector(floats->float_data()), ElementsAre(0.5f, 1.5f));

  const auto unsigneds = Build2D<uint32_t>({{0xffffffffu}});
  EXPECT_EQ(unsigneds->type(), DataType::UInt32);
  EXPECT_THAT(ToVector(unsigneds->uint32_data()), ElementsAre(0xffffffffu));

  const auto bytes = Build2D<uint8_t>({{0, 255}});
  EXPECT_EQ(bytes->type(), DataType::UInt8);
  EXPECT_THAT(ToVector(bytes->uint8_data()), ElementsAre(0, 255));
  // Only the vector of the array's own type is written.
  EXPECT_EQ(bytes->bool_data(), nullptr);
  EXPECT_EQ(bytes->int32_data(), nullptr);
}

TEST(ScalarBuildersTest, WriteOneElementOfShapeOne) {
  const auto integer = VariantArrayBuffer([](auto& fbb) { return CreateInt32Scalar(fbb, -7); });
  EXPECT_EQ(integer->type(), DataType::Int32);
  EXPECT_THAT(ToVector(integer->shape()), ElementsAre(1));
  EXPECT_THAT(ToVector(integer->int32_data()), ElementsAre(-7));

  const auto text = VariantArrayBuffer([](auto& fbb) { return CreateStringScalar(fbb, "Info level"); });
  EXPECT_EQ(text->type(), DataType::String);
  EXPECT_THAT(ToVector(text->shape()), ElementsAre(1));
  ASSERT_EQ(text->string_data()->size(), 1u);
  EXPECT_EQ(text->string_data()->Get(0)->str(), "Info level");

  // This builder takes the shape and the flat data separately; the four values fill {2, 2} row by
  // row.
  const auto bools = VariantArrayBuffer([](auto& fbb) {
    return CreateBoolVariantArray(fbb, DataType::Bool, {2, 2}, {true, true, false, true});
  });
  EXPECT_EQ(bools->type(), DataType::Bool);
  EXPECT_THAT(ToVector(bools->shape()), ElementsAre(2, 2));
  EXPECT_THAT(ToVector(bools->bool_data()), ElementsAre(1, 1, 0, 1));
}

// The message of the JSON fixture, built with our builders: entries given in
// the order uint8, float, int32 with keys 30, 10, 20.
std::vector<uint8_t> BuildFixtureMessage(flatbuffers::FlatBufferBuilder& fbb) {
  const std::vector<uint8_t> mask{1, 2, 255};
  const std::vector<float> gains{0.5f, -1.25f};
  const int32_t offset = -4;
  const std::vector<uint16_t> maskShape{3}, gainShape{2, 1}, offsetShape{1};
  const auto bytes = BuildParameterMessage(fbb, 77, 4000000000u, ParameterEntryInput<uint8_t>{30, mask, maskShape},
                                           ParameterEntryInput<float>{10, gains, gainShape},
                                           ParameterEntryInput<int32_t>{20, {&offset, 1}, offsetShape});
  // Copies the message out, so the result stays usable whatever happens to the builder afterwards.
  return {bytes.begin(), bytes.end()};
}

TEST(ParameterMessageTest, ReadsBackLikeAFlatcBuiltReference) {
  std::ifstream json(std::string(CORVANE_TEST_DATA_DIR) + "/parameter_message.json");
  // flatc acts as an encoder independent of our builders, so a mistake shared by our writing and
  // reading code would still show up as a difference.
  const auto reference = Testing::FlatcParameterSet({std::istreambuf_iterator<char>(json), {}}, "parameter_message");
  ASSERT_FALSE(reference.empty());

  flatbuffers::FlatBufferBuilder fbb;
  const auto ours = BuildFixtureMessage(fbb);
  Testing::ExpectSameParameterSets(ours, reference);

  // Lookups binary-search, so they only find every key when the order is right.
  const auto* section = FindSection(GetSizePrefixedParameterSet(ours.data()), 4000000000u);
  ASSERT_NE(section, nullptr);
  std::vector<uint32_t> keys;
  for (const auto* parameter : *section->parameters()) {
    keys.push_back(parameter->key());
    // Compares addresses, so the lookup must return this very entry and not merely one with an
    // equal value.
    EXPECT_EQ(FindParameter(section, parameter->key()), parameter);
  }
  EXPECT_THAT(keys, ElementsAre(10, 20, 30));
}

TEST(ParameterMessageTest, IsSizePrefixedWithOneSectionAndItsSemantic) {
  for (const uint32_t semantic : {0u, 0x89abcdefu}) {
    flatbuffers::FlatBufferBuilder fbb;
    const uint32_t value = 5;
    const uint16_t one = 1;
    const auto bytes =
        BuildParameterMessage(fbb, semantic, 3, ParameterEntryInput<uint32_t>{4, {&value, 1}, {&one, 1}});

    // Guards the four single-byte reads below and leaves room for the root offset that follows the
    // prefix.
    ASSERT_GE(bytes.size(), 8u);
    // The prefix is little-endian and does not count its own four bytes, hence the size minus 4
    // below. The top byte is widened to uint32_t first, because a plain uint8_t is promoted to int
    // and a value of 128 or more shifted by 24 would reach the sign bit.
    const uint32_t prefix = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
    EXPECT_EQ(prefix, bytes.size() - 4);
    ASSERT_TRUE(VerifySizePrefixedParameterSetBuffer(bytes));
    const auto* set = GetSizePrefixedParameterSet(bytes.data());
    EXPECT_EQ(set->semantic(), semantic);
    ASSERT_EQ(set->sections()->size(), 1u);
    const auto* parameter = FindParameter(FindSection(set, 3), 4);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->value()->type(), DataType::UInt32);
    EXPECT_THAT(ToVector(parameter->value()->uint32_data()), ElementsAre(5u));
  }
}

TEST(ParameterMessageTest, StringEntriesAreWrittenAsStrings) {
  flatbuffers::FlatBufferBuilder fbb;
  const std::string names[] = {"left", "right"};
  const uint16_t shape = 2;
  const auto bytes = BuildParameterMessage(fbb, 0, 1, ParameterEntryInput<std::string>{2, names, {&shape, 1}});
  ASSERT_TRUE(VerifySizePrefixedParameterSetBuffer(bytes));
  const auto* value = FindParameter(FindSection(GetSizePrefixedParameterSet(bytes.data()), 1), 2)->value();
  EXPECT_EQ(value->type(), DataType::String);
  ASSERT_EQ(value->string_data()->size(), 2u);
  EXPECT_EQ(value->string_data()->Get(1)->str(), "right");
}

class MockEvents : public Halvex::Corvane::FlowEvents {
 public:
  MOCK_METHOD(void, PublishMessage, (Halvex::Corvane::FlowNode*, gsl::span<const uint8_t>), (override));
};

// Only Events gets an expectation. The other methods that return references have no default for
// gmock to return, so a call to one of them would fail the test.
class MockServices : public Halvex::Corvane::FlowServices {
 public:
  MOCK_METHOD(Halvex::Corvane::FlowEvents&, Events, (), (override));
  MOCK_METHOD(Halvex::Corvane::FlowClock&, Clock, (), (override));
  MOCK_METHOD(Halvex::Corvane::IFlowSharedMemory&, SharedMemory, (), (override));
  MOCK_METHOD(bool, Publish, (uint32_t, gsl::span<const uint8_t>), (override));
};

// The smallest concrete node: publishing uses its id and services, and Process is overridden only
// because the base class requires it.
class SendingNode : public Halvex::Corvane::FlowNode {
 public:
  using FlowNode::FlowNode;
  Halvex::Corvane::ProcessResult Process(Halvex::Corvane::SignalFrameSpan, Halvex::Corvane::SignalFrameIndexSpan,
                                         Halvex::Corvane::SignalFrameIndex) override {
    return Halvex::Corvane::ProcessResult::Continue;
  }
};

TEST(PublishNodeMessageTest, PublishesTheFinishedBuilderBytesOnceEachTime) {
  MockEvents events;
  MockServices services;
  // The method returns a reference, so ReturnRef is needed to hand out the mock itself instead of
  // a copy.
  EXPECT_CALL(services, Events()).WillRepeatedly(::testing::ReturnRef(events));
  SendingNode node(42);
  // Must be set before publishing, since the node reaches the mocked events through this pointer.
  // The node is declared after the mocks and is therefore destroyed before them.
  node.services = &services;
  flatbuffers::FlatBufferBuilder fbb;

  std::vector<std::vector<uint8_t>> published;
  EXPECT_CALL(events, PublishMessage(&node, ::testing::_))
      .Times(2)
      .WillRepeatedly([&](Halvex::Corvane::FlowNode*, gsl::span<const uint8_t> bytes) {
        // Subscribers read the sender's own builder, finished and size-prefixed.
        EXPECT_EQ(bytes.data(), fbb.GetBufferPointer());
        EXPECT_EQ(bytes.size(), fbb.GetSize());
        // The bytes live in the builder, which the second message reuses, so they are copied here
        // to compare both messages later.
        published.emplace_back(bytes.begin(), bytes.end());
      });

  const std::vector<uint32_t> time{1, 2};
  const std::vector<uint16_t> shape{2};
  // Sends the same content twice through one builder; leftovers from the first round would make
  // the second message differ.
  for (int i = 0; i < 2; ++i) {
    Halvex::Corvane::PublishNodeMessage(node, fbb, node.id, 9, ParameterEntryInput<uint32_t>{8, time, shape});
  }

  ASSERT_EQ(published.size(), 2u);
  // The builder is cleared before each message, so both are the same message.
  EXPECT_EQ(published[0], published[1]);
  ASSERT_TRUE(VerifySizePrefixedParameterSetBuffer(published[0]));
  const auto* set = GetSizePrefixedParameterSet(published[0].data());
  EXPECT_EQ(set->semantic(), 42u);
  EXPECT_THAT(ToVector(FindParameter(FindSection(set, 9), 8)->value()->uint32_data()), ElementsAreArray(time));
}

}  // namespace
