/*
 * Checks how named parameters travel from a serialized buffer into plain arrays and vectors, and
 * what is logged, thrown or left untouched when the stored value does not fit the request. A
 * typical test builds a buffer with TestParameterSet, hands it to the adapter through Apply, then
 * compares the targets, the captured log lines and the callback count. Log and count accumulate
 * over a test, so an expectation covers all the reads before it. Container reads are static and
 * take the fixture's buffer directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "Core/Log.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;
using Halvex::Corvane::RegisterParameter::paramObj;
using Halvex::Corvane::RegisterParameter::paramType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t kSection = "Tracker"_id;
// The overflow and shape messages name the section by its numeric id in decimal, but the key by
// the text the caller passed.
const std::string kSectionText = std::to_string(kSection);

class RegisterParameterAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines are kept with their level in order of arrival. The function captures this, so
    // TearDown has to remove it before the fixture is destroyed.
    OutputToFunction::Set([this](LogLevel level, const char* text) { logged.emplace_back(level, text); });
  }
  void TearDown() override { OutputToFunction::Clear(); }

  void Apply(const TestParameterSet& set) {
    buffer = set.Finish();
    adapter.parameterBuffer = buffer;
  }

  std::string Overflow(const char* key) const {
    return "Parameter " + kSectionText + "." + key + " has more columns than target, ignoring overflow.\n";
  }

  // Builds a callback that counts its calls in the fixture and checks that the adapter hands it a
  // null object.
  RegisterParameter::Callback Counting() {
    return [this](paramObj* object) {
      EXPECT_EQ(object, nullptr);
      ++callbacks;
    };
  }

  std::vector<uint8_t> buffer;
  RegisterParameter::Adapter adapter;
  std::vector<std::pair<LogLevel, std::string>> logged;
  int callbacks = 0;
};

TEST_F(RegisterParameterAdapterTest, FillsRowsOfATwoDimensionalValue) {
  Apply(TestParameterSet().Set(kSection, "Matrix"_id, Int32Value({1, 2, 3, 4, 5, 6}, {2, 3})));
  int rows[3][3] = {{0, 0, 0}, {0, 0, 0}, {9, 9, 9}};
  adapter.registerParam_2D<int>(kSection, "Matrix", paramType::Int, "i", 3, 3, {rows[0], rows[1], rows[2]}, "m",
                                Counting());
  EXPECT_THAT(rows[0], ElementsAre(1, 2, 3));
  EXPECT_THAT(rows[1], ElementsAre(4, 5, 6));
  EXPECT_THAT(rows[2], ElementsAre(9, 9, 9));
  // The stored value has two rows and the target three: the third keeps its 9s, yet the callback
  // count follows the rows requested, not the rows found.
  EXPECT_EQ(callbacks, 3);
  EXPECT_THAT(logged, IsEmpty());

  int narrow[2][2] = {};
  // With two target columns for three stored ones, each row loses its last element and logs one
  // warning. The second row starts at 4, not 3, so rows are located by the stored width rather
  // than the target's.
  adapter.registerParam_2D<int>(kSection, "Matrix", paramType::Int, "i", 2, 2, {narrow[0], narrow[1]}, "m");
  EXPECT_THAT(narrow[0], ElementsAre(1, 2));
  EXPECT_THAT(narrow[1], ElementsAre(4, 5));
  const auto warning = std::make_pair(LogLevel::Warning, Overflow("Matrix"));
  EXPECT_THAT(logged, ElementsAre(warning, warning));
}

TEST_F(RegisterParameterAdapterTest, FirstRowOfAnUnshapedOrOneDimensionalValue) {
  std::vector<float> many(1005, 1.0f);
  Apply(TestParameterSet()
            .Set(kSection, "Line"_id, FloatValue({1, 2, 3, 4, 5}, {5}))
            .Set(kSection, "Long"_id, FloatValue(many))
            .Set(kSection, "Flags"_id, BoolValue({0, 2})));
  float line[3] = {};
  adapter.registerParam<float>(kSection, "Line", paramType::Float, "i", 3, line, "line");
  EXPECT_THAT(line, ElementsAre(1, 2, 3));
  // This single read of five values into three places accounts for two log entries; only their
  // number is checked.
  EXPECT_EQ(logged.size(), 2u);

  // Row 0 of a value without rows is at most its first 1000 elements.
  std::vector<float> longTarget(1005, 0.0f);
  adapter.registerParam<float>(kSection, "Long", paramType::Float, "i", 1005, longTarget.data(), "long");
  // Index 999 is the last element copied. Index 1000 keeps its initial 0 although value and target
  // both have 1005 elements.
  EXPECT_EQ(longTarget[999], 1.0f);
  EXPECT_EQ(longTarget[1000], 0.0f);

  // The targets start as the opposite of what is expected, so a read that did nothing would fail.
  // The stored 2 shows that a non-zero value other than 1 reads as true.
  bool flags[2] = {true, false};
  adapter.registerParam<bool>(kSection, "Flags", paramType::Bool, "i", 2, flags, "flags");
  EXPECT_THAT(flags, ElementsAre(false, true));
}

// Runs a read and returns the message of the std::runtime_error it throws, or "no error" if it
// returns normally. Exceptions of other types pass through to the test.
std::string RowError(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::runtime_error& error) {
    // The cast crosses between two unrelated base classes. The throw_file entry is what
    // BOOST_THROW_EXCEPTION attaches, so a plain throw would not satisfy the check.
    const auto* boostError = dynamic_cast<const boost::exception*>(&error);
    EXPECT_TRUE(boostError != nullptr && boost::get_error_info<boost::throw_file>(*boostError) != nullptr);
    return error.what();
  }
  return "no error";
}

TEST_F(RegisterParameterAdapterTest, RefusesLaterRowsOfValuesWithoutRows) {
  Apply(TestParameterSet()
            .Set(kSection, "Line"_id, FloatValue({1, 2, 3, 4, 5}, {5}))
            .Set(kSection, "Cube"_id, FloatValue({1, 2, 3, 4}, {2, 1, 2}))
            .Set(kSection, "Bare"_id, FloatValue({1, 2, 3})));
  // Five columns match the longest stored value, so no overflow warning mixes with the errors
  // compared at the end.
  float rows[2][5] = {};
  EXPECT_EQ(RowError([&] {
              adapter.registerParam_2D<float>(kSection, "Line", paramType::Float, "i", 2, 5, {rows[0], rows[1]}, "");
            }),
            "Tried to get row > 0 of non-2D parameter");
  // Row 0 was copied before row 1 was refused: the exception does not undo rows already delivered.
  EXPECT_THAT(rows[0], ElementsAre(1, 2, 3, 4, 5));
  // Three dimensions are refused just like one, even though the leading dimension here is 2.
  EXPECT_EQ(RowError([&] {
              adapter.registerParam_2D<float>(kSection, "Cube", paramType::Float, "i", 2, 5, {rows[0], rows[1]}, "");
            }),
            "Tried to get row > 0 of non-2D parameter");
  // A value without a shape has its own exception text and its own log text, distinct from those
  // for a wrong number of dimensions.
  EXPECT_EQ(RowError([&] {
              adapter.registerParam_2D<float>(kSection, "Bare", paramType::Float, "i", 2, 5, {rows[0], rows[1]}, "");
            }),
            "Tried to get row > 1 of non-shaped parameter.");
  const auto error = [](const std::string& text) { return std::make_pair(LogLevel::Error, text + "\n"); };
  EXPECT_THAT(logged, ElementsAre(error("Parameter " + kSectionText + ".Line: expected 2D."),
                                  error("Parameter " + kSectionText + ".Cube: expected 2D."),
                                  error("Parameter " + kSectionText + ".Bare: has no shape.")));
}

TEST_F(RegisterParameterAdapterTest, AbsentOrMistypedValuesLeaveTargetsAlone) {
  Apply(TestParameterSet().Set(kSection, "Ints"_id, Int32Value({1, 2})).Set(kSection, "Empty"_id, FloatValue({})));
  float target[2] = {7, 7};
  // The cases share one target and one counter, so the two checks at the end cover all the reads
  // together.
  const auto read = [&](uint32_t section, const char* key) {
    adapter.registerParam_2D<float>(section, key, paramType::Float, "i", 1, 2, {target}, "", Counting());
  };
  read(kSection, "Missing");
  read("Other"_id, "Ints");
  read(kSection, "Empty");
  // A missing key, a missing section and a value without elements count as absent and log nothing.
  // A stored value of another type does log, as the next read shows.
  EXPECT_THAT(logged, IsEmpty());
  read(kSection, "Ints");
  EXPECT_THAT(logged, ElementsAre(std::make_pair(LogLevel::Warning, std::string("Parameter type mismatch: 2 3\n"))));

  adapter.parameterBuffer = {};
  read(kSection, "Ints");
  EXPECT_THAT(target, ElementsAre(7, 7));
  EXPECT_EQ(callbacks, 0);
}

TEST(SplitSectionKeyTest, SplitsAtTheFirstDot) {
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(RegisterParameter::SplitSectionKey("Tracker.MaxTracksVec"), Split("Tracker", "MaxTracksVec"));
  EXPECT_EQ(RegisterParameter::SplitSectionKey("a.b.c"), Split("a", "b.c"));
  EXPECT_EQ(RegisterParameter::SplitSectionKey(".Key"), Split("", "Key"));
  EXPECT_EQ(RegisterParameter::SplitSectionKey("NoDot"), Split("", ""));
}

TEST_F(RegisterParameterAdapterTest, CombinedNamesSelectSectionAndKey) {
  Apply(TestParameterSet()
            .Set(kSection, "MaxTracksVec"_id, Int32Value({4, 8}))
            .Set("a"_id, "b.c"_id, Int32Value({3}))
            .Set(""_id, ""_id, Int32Value({5})));
  int tracks[2] = {};
  adapter.registerParam<int>("Tracker.MaxTracksVec", paramType::Int, "i", 2, tracks, "tracks");
  EXPECT_THAT(tracks, ElementsAre(4, 8));
  int dotted = 0;
  adapter.registerParam<int>("a.b.c", paramType::Int, "i", 1, &dotted, "");
  EXPECT_EQ(dotted, 3);
  // Without a dot both names are empty.
  int undotted = 0;
  adapter.registerParam<int>("NoDot", paramType::Int, "i", 1, &undotted, "");
  EXPECT_EQ(undotted, 5);
}

TEST_F(RegisterParameterAdapterTest, ContainerReadsReplaceTheWholeVector) {
  Apply(TestParameterSet()
            .Set(kSection, "Gains"_id, FloatValue({1, 2, 3}))
            .Set(kSection, "Ints"_id, Int32Value({1, 2, 3}))
            .Set(kSection, "Ids"_id, UInt32Value({7, 8}))
            .Set(kSection, "Five"_id, FloatValue({1, 2, 3, 4, 5})));
  std::vector<float> gains = {9, 9, 9, 9};
  // The vector shrinks from four elements to the three stored, so the read sets the size as well
  // as the values. The callback runs once for the whole vector.
  RegisterParameter::Adapter::getVector(kSection, "Gains", gains, buffer, Counting());
  EXPECT_THAT(gains, ElementsAre(1, 2, 3));
  EXPECT_EQ(callbacks, 1);

  // Unlike registerParam_2D, a container read is silent about a type mismatch. As with absent
  // values, the vector keeps its contents and the callback does not run.
  RegisterParameter::Adapter::getVector(kSection, "Ints", gains, buffer, Counting());
  RegisterParameter::Adapter::getVector(kSection, "Missing", gains, buffer, Counting());
  RegisterParameter::Adapter::getVector("Other"_id, "Gains", gains, buffer, Counting());
  EXPECT_THAT(gains, ElementsAre(1, 2, 3));
  EXPECT_EQ(callbacks, 1);
  EXPECT_THAT(logged, IsEmpty());

  std::vector<unsigned int> ids;
  RegisterParameter::Adapter::getVector<unsigned int>("Tracker", "Ids", ids, buffer);
  EXPECT_THAT(ids, ElementsAre(7u, 8u));

  boost::container::static_vector<float, 4> bounded;
  RegisterParameter::Adapter::getVector(kSection, "Gains", bounded, buffer);
  EXPECT_THAT(bounded, ElementsAre(1, 2, 3));
  // The container has room for four elements and throws on the fifth. The read is not all or
  // nothing: the first four values stay behind.
  EXPECT_THROW(RegisterParameter::Adapter::getVector(kSection, "Five", bounded, buffer),
               std::bad_alloc);
  EXPECT_THAT(bounded, ElementsAre(1, 2, 3, 4));
}

// A buffer written by flatc from JSON reads back through the same registrations.
TEST_F(RegisterParameterAdapterTest, ReadsBuffersCompiledFromJson) {
  buffer = CompileParameterFixture("register_parameter");
  // Both are needed: registerParam reads through the adapter, while getVector below is given the
  // buffer itself.
  adapter.parameterBuffer = buffer;
  int rows[2][3] = {};
  adapter.registerParam_2D<int>("Tracker.MaxTracksVec", paramType::Int, "i", 2, 3, {rows[0], rows[1]}, "");
  EXPECT_THAT(rows[0], ElementsAre(1, 2, 3));
  EXPECT_THAT(rows[1], ElementsAre(4, 5, 6));
  bool flags[2] = {true, false};
  adapter.registerParam<bool>("Tracker.Flags", paramType::Bool, "i", 2, flags, "");
  EXPECT_THAT(flags, ElementsAre(false, true));
  std::vector<float> gains;
  RegisterParameter::Adapter::getVector<float>("Tracker", "Gains", gains, buffer);
  EXPECT_THAT(gains, ElementsAre(0.5f, 1.5f));
  EXPECT_THAT(logged, IsEmpty());
}

}  // namespace
