/*
 * Tests the read side of parameter sets: finding a section, finding a parameter in it, and reading
 * that as an array, scalar, string or group of node options. Most tests build a set in memory,
 * keep its bytes in the fixture and read through light references that turn false when something
 * is missing. The fixture also records log output, because the readers differ in what they report:
 * some mismatches give a warning, some are silent, and out-of-range numbers are logged and thrown.
 * Targets start with recognisable values, so an unwanted write is visible.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/ParameterHelper.h"
#include "Core/tests/ParameterHelperTestSet.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t kNode = "Node"_id;

// Captures what the library logs while a test runs.
class ParameterHelperTest : public ::testing::Test {
 protected:
  // The lambda keeps a pointer to this fixture, so it must not stay installed longer than the
  // fixture lives; TearDown removes it.
  void SetUp() override {
    OutputToFunction::Set([this](LogLevel level, const char* text) { logged.emplace_back(level, text); });
  }
  void TearDown() override { OutputToFunction::Clear(); }

  // The bytes are stored in the fixture first because the returned reference reads from them. A
  // second call replaces the buffer, so references from an earlier call must not be used after it.
  ParameterHelper::SectionRef Section(const TestParameterSet& set) {
    buffer = set.Finish();
    return ParameterHelper::FindSection(buffer, kNode);
  }

  std::vector<uint8_t> buffer;
  std::vector<std::pair<LogLevel, std::string>> logged;
};

TEST_F(ParameterHelperTest, MissingSectionReadsAsAbsentEverywhere) {
  buffer = TestParameterSet().Set("Other"_id, "Gain"_id, Int32Value({1})).Finish();
  const auto section = ParameterHelper::FindSection(buffer, kNode);
  EXPECT_FALSE(section);
  // Indexing an absent section is allowed and gives an absent parameter, so callers can chain
  // lookups and check only the last result.
  const auto parameter = section["Gain"_id];
  EXPECT_FALSE(parameter);
  EXPECT_TRUE(ParameterHelper::GetArray<int32_t>(parameter).empty());
  EXPECT_EQ(ParameterHelper::GetString(parameter, "default"), "default");
  // Values that differ from one another show that a missing section leaves the options alone and
  // does not reset them.
  ParameterHelper::CommonNodeOptions options{5, 6, 7};
  EXPECT_FALSE(ParameterHelper::ReadCommonNodeOptions(options, section));
  EXPECT_EQ(options.SyncOffset, 5);
  EXPECT_EQ(options.SyncNumerator, 6);
  EXPECT_EQ(options.SyncDenominator, 7);
  EXPECT_THAT(logged, IsEmpty());
}

TEST_F(ParameterHelperTest, FindsSectionsAndParametersByKeyAndName) {
  buffer = TestParameterSet()
               .Set("A"_id, "X"_id, Int32Value({1}))
               .Set(kNode, "X"_id, Int32Value({2}))
               .Set(kNode, "Y"_id, Int32Value({3}))
               .Set("Z"_id, "X"_id, Int32Value({4}))
               .Finish();
  const auto section = ParameterHelper::FindSection(buffer, kNode);
  ASSERT_TRUE(section);
  EXPECT_THAT(ParameterHelper::GetArray<int32_t>(section["Y"_id]), ElementsAre(3));
  // Name and hashed key must lead to the same stored value, which the pointer comparison proves.
  EXPECT_EQ(section["Y"].Value(), section["Y"_id].Value());
  EXPECT_FALSE(section["Missing"]);

  // Both listed sections contain an X, 1 in "A" and 2 in kNode. Reading 2 shows that the first
  // list entry decides.
  const ParameterSection list[] = {{0, kNode}, {0, "A"_id}};
  EXPECT_THAT(ParameterHelper::GetArray<int32_t>(ParameterHelper::OwnSection(buffer, list)["X"]), ElementsAre(2));
  EXPECT_FALSE(ParameterHelper::OwnSection(buffer, {}));
  EXPECT_FALSE(ParameterHelper::FindSection({}, kNode));
}

TEST_F(ParameterHelperTest, GetArrayChecksTheStoredType) {
  const auto section = Section(TestParameterSet()
                                   .Set(kNode, "F"_id, FloatValue({1.5f, 2.5f}))
                                   .Set(kNode, "Empty"_id, Int32Value({}))
                                   .Set(kNode, "B"_id, BoolValue({0, 2})));
  EXPECT_THAT(ParameterHelper::GetArray<float>(section["F"]), ElementsAre(1.5f, 2.5f));
  EXPECT_TRUE(ParameterHelper::GetArray<int32_t>(section["Empty"]).empty());
  // The Bool value carries no type field; non-zero bytes stay as stored.
  EXPECT_THAT(ParameterHelper::GetArray<bool>(section["B"]), ElementsAre(0, 2));
  EXPECT_THAT(logged, IsEmpty());

  EXPECT_TRUE(ParameterHelper::GetArray<int32_t>(section["F"]).empty());
  EXPECT_TRUE(ParameterHelper::GetArray<float>(section["B"]).empty());
  // The message names the stored type first and the requested one second: a Float32 array (3) read
  // as Int32 (2) gives "3 2", and a Bool array (0) read as float gives "0 3".
  EXPECT_THAT(logged, ElementsAre(std::make_pair(LogLevel::Warning, std::string("Parameter type mismatch: 3 2\n")),
                                  std::make_pair(LogLevel::Warning, std::string("Parameter type mismatch: 0 3\n"))));
}

TEST_F(ParameterHelperTest, ReadArrayParameterCopiesOnlyAnExactFit) {
  const auto section = Section(TestParameterSet()
                                   .Set(kNode, "Three"_id, FloatValue({1, 2, 3}))
                                   .Set(kNode, "Four"_id, FloatValue({1, 2, 3, 4}))
                                   .Set(kNode, "Ints"_id, Int32Value({1, 2, 3, 4}))
                                   .Set(kNode, "Flags"_id, BoolValue({0, 7})));
  // The nines reveal a partial copy: three floats offered for four places must leave even the
  // first three untouched.
  float target[4] = {9, 9, 9, 9};
  EXPECT_FALSE(ParameterHelper::ReadArrayParameter<float>(section["Three"], 4, target));
  EXPECT_FALSE(ParameterHelper::ReadArrayParameter<float>(section["Ints"], 4, target));
  EXPECT_FALSE(ParameterHelper::ReadArrayParameter<float>(section["Missing"], 4, target));
  EXPECT_THAT(target, ElementsAre(9, 9, 9, 9));
  // The size message has the expected count first, then the stored one. Only two warnings appear
  // for three failures, because a missing parameter is not reported.
  EXPECT_THAT(logged, ElementsAre(std::make_pair(LogLevel::Warning, std::string("Parameter size mismatch: 4 3\n")),
                                  std::make_pair(LogLevel::Warning, std::string("Parameter type mismatch: 2 3\n"))));

  EXPECT_TRUE(ParameterHelper::ReadArrayParameter<float>(section["Four"], 4, target));
  EXPECT_THAT(target, ElementsAre(1, 2, 3, 4));
  // Starts as the opposite of the expected result, so both elements must really be written. The
  // stored byte 7 has to become true.
  bool flags[2] = {true, false};
  EXPECT_TRUE(ParameterHelper::ReadArrayParameter<bool>(section["Flags"], 2, flags));
  EXPECT_THAT(flags, ElementsAre(false, true));
}

TEST_F(ParameterHelperTest, TryGetConvertsInt32InRange) {
  const auto section = Section(TestParameterSet()
                                   .Set(kNode, "Byte"_id, Int32Value({255}))
                                   .Set(kNode, "Max"_id, Int32Value({2147483647, 3}))
                                   .Set(kNode, "Unsigned"_id, UInt32Value({7}))
                                   .Set(kNode, "Float"_id, FloatValue({7})));
  uint8_t byte = 0;
  // 255 is the largest value a uint8_t takes, so the upper limit is still accepted.
  EXPECT_TRUE(section["Byte"].TryGet(byte));
  EXPECT_EQ(byte, 255);
  uint32_t word = 0;
  EXPECT_TRUE(section["Max"].TryGet(word));
  EXPECT_EQ(word, 2147483647u);
  uint64_t wide = 0;
  // The second argument is the element index; index 1 picks the 3 behind the maximum value.
  EXPECT_TRUE(section["Max"].TryGet(wide, 1));
  EXPECT_EQ(wide, 3u);

  // Other types, missing elements and missing parameters are silent.
  uint64_t untouched = 42;
  // The stored type must be Int32: an unsigned 7 is turned down although it would fit the target.
  EXPECT_FALSE(section["Unsigned"].TryGet(untouched));
  EXPECT_FALSE(section["Float"].TryGet(untouched));
  EXPECT_FALSE(section["Max"].TryGet(untouched, 2));
  EXPECT_FALSE(section["Missing"].TryGet(untouched));
  EXPECT_EQ(untouched, 42u);
  EXPECT_THAT(logged, IsEmpty());
}

// Reads one parameter into a T and returns the text of the exception, or "no error" if none came.
// The start value 42 fits each tested type and must survive the refusal.
template <typename T>
std::string TryGetError(ParameterHelper::ParameterRef parameter) {
  T target = 42;
  try {
    parameter.TryGet(target);
  } catch (const FlowConfigurationError& error) {
    EXPECT_EQ(target, 42) << "target changed by a refused value";
    // Thrown with the source position attached.
    const auto* boostError = dynamic_cast<const boost::exception*>(&error);
    // The cast finds the Boost part of the thrown object, and the file entry is present only if
    // the exception was thrown with its source position.
    EXPECT_TRUE(boostError != nullptr && boost::get_error_info<boost::throw_file>(*boostError) != nullptr);
    return error.what();
  }
  return "no error";
}

TEST_F(ParameterHelperTest, TryGetRefusesOutOfRangeValues) {
  const auto section = Section(TestParameterSet()
                                   .Set(kNode, "256"_id, Int32Value({256}))
                                   .Set(kNode, "-1"_id, Int32Value({-1}))
                                   .Set(kNode, "-5"_id, Int32Value({-5})));
  const std::string positive = "bad numeric conversion: positive overflow";
  const std::string negative = "bad numeric conversion: negative overflow";
  EXPECT_EQ(TryGetError<uint8_t>(section["256"]), positive);
  EXPECT_EQ(TryGetError<uint8_t>(section["-1"]), negative);
  EXPECT_EQ(TryGetError<uint32_t>(section["-5"]), negative);
  // A wider target does not help: -5 has no unsigned counterpart and is refused instead of
  // wrapping to a huge number.
  EXPECT_EQ(TryGetError<uint64_t>(section["-5"]), negative);
  // Each of the four refusals leaves one error in the log besides the exception. Index 2 is the -5
  // read into uint32_t.
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], std::make_pair(LogLevel::Error, "Parameter with value 256 is out of range for target type: " +
                                                           positive + "\n"));
  EXPECT_EQ(logged[2].second, "Parameter with value -5 is out of range for target type: " + negative + "\n");
}

TEST_F(ParameterHelperTest, GetStringFallsBackSilently) {
  const auto section = Section(TestParameterSet()
                                   .Set(kNode, "Name"_id, StringValue({"first", "second"}))
                                   .Set(kNode, "NoStrings"_id, StringValue({}))
                                   .Set(kNode, "Number"_id, Int32Value({1})));
  EXPECT_EQ(ParameterHelper::GetString(section["Name"], "default"), "first");
  // A string parameter without elements falls back like one of another type, and neither writes
  // the warning that GetArray gives for a wrong type.
  EXPECT_EQ(ParameterHelper::GetString(section["NoStrings"], "default"), "default");
  EXPECT_EQ(ParameterHelper::GetString(section["Number"], "default"), "default");
  EXPECT_THAT(logged, IsEmpty());
}

TEST_F(ParameterHelperTest, ScalarAndVectorReadsKeepTheTargetWhenAbsent) {
  const auto section = Section(TestParameterSet()
                                   .Set(kNode, "Gain"_id, FloatValue({0.5f, 9}))
                                   .Set(kNode, "On"_id, BoolValue({3}))
                                   .Set(kNode, "Count"_id, Int32Value({}))
                                   .Set(kNode, "Ids"_id, UInt32Value({4, 5})));
  float gain = 1;
  // Only the first element counts, so the trailing 9 is ignored.
  EXPECT_TRUE(ParameterHelper::ReadScalar(section["Gain"], gain));
  EXPECT_EQ(gain, 0.5f);
  EXPECT_EQ(ParameterHelper::GetScalar<bool>(section["On"]), true);
  int32_t count = 7;
  EXPECT_FALSE(ParameterHelper::ReadScalar(section["Count"], count));
  // Unlike ReadVector below, a scalar read of the wrong type fails without a warning.
  EXPECT_FALSE(ParameterHelper::ReadScalar(section["Gain"], count));
  EXPECT_EQ(count, 7);
  EXPECT_THAT(logged, IsEmpty());

  std::vector<uint32_t> ids = {1};
  EXPECT_TRUE(ParameterHelper::ReadVector(section["Ids"], ids));
  // The old content is replaced, not appended to.
  EXPECT_THAT(ids, ElementsAre(4, 5));
  std::vector<float> gains = {1};
  EXPECT_FALSE(ParameterHelper::ReadVector(section["Ids"], gains));
  EXPECT_FALSE(ParameterHelper::ReadVector(section["Missing"], gains));
  EXPECT_THAT(gains, ElementsAre(1));
  // Comes from the unsigned array read as floats; the missing parameter adds nothing.
  EXPECT_THAT(logged, ElementsAre(std::make_pair(LogLevel::Warning, std::string("Parameter type mismatch: 1 3\n"))));
}

TEST_F(ParameterHelperTest, FindParameterByNameReplacesTheListOnlyWithFloats) {
  buffer = TestParameterSet()
               .Set(kNode, "Limits"_id, FloatValue({0.25f, 0.75f}))
               .Set(kNode, "Empty"_id, FloatValue({}))
               .Set(kNode, "Counts"_id, Int32Value({3}))
               .Finish();
  struct Case {
    uint32_t section;
    std::string name;
    bool replaced;
  };
  const Case cases[] = {{kNode, "Limits", true},   {kNode, "Empty", false}, {kNode, "Counts", false},
                        {kNode, "Missing", false}, {"Other"_id, "Limits", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> limits = {9.0f};
    int calls = 0;
    // The callback tells the caller that the list was replaced, so it must run once on success and
    // not at all otherwise. An empty float array counts as no replacement.
    ParameterHelper::FindParameterByName(buffer, c.section, c.name.c_str(), limits, [&] { ++calls; });
    EXPECT_EQ(calls, c.replaced ? 1 : 0);
    const std::vector<float> expected = c.replaced ? std::vector<float>{0.25f, 0.75f} : std::vector<float>{9.0f};
    EXPECT_EQ(limits, expected);
  }
  EXPECT_THAT(logged, IsEmpty());
}

// One row of the options test: found is the expected return value, and expected holds the options
// after the read.
struct PacingCase {
  const char* name;
  TestParameterSet set;
  bool found;
  ParameterHelper::CommonNodeOptions expected;
};

// A denominator given alone sets the numerator to 1 instead of keeping 6, so {5, 6, 7} becomes {5,
// 1, 3}. A lone numerator of 1 counts as found but changes nothing. A parameter of another type or
// without elements is treated as not given.
TEST_F(ParameterHelperTest, ReadCommonNodeOptionsCases) {
  using ParameterHelper::kSyncDenominatorKey;
  using ParameterHelper::kSyncNumeratorKey;
  using ParameterHelper::kSyncOffsetKey;
  // Every case starts from {5, 6, 7}.
  const PacingCase cases[] = {
      {"nothing given", TestParameterSet().Set(kNode, "Other"_id, Int32Value({1})), false, {5, 6, 7}},
      {"numerator 1 alone", TestParameterSet().Set(kNode, kSyncNumeratorKey, Int32Value({1})), true, {5, 6, 7}},
      {"denominator alone", TestParameterSet().Set(kNode, kSyncDenominatorKey, Int32Value({3})), true, {5, 1, 3}},
      {"all three",
       TestParameterSet()
           .Set(kNode, kSyncOffsetKey, Int32Value({-500}))
           .Set(kNode, kSyncNumeratorKey, Int32Value({2}))
           .Set(kNode, kSyncDenominatorKey, Int32Value({1})),
       true,
       {-500, 2, 1}},
      {"offset of another type", TestParameterSet().Set(kNode, kSyncOffsetKey, FloatValue({3})), false, {5, 6, 7}},
      {"empty numerator", TestParameterSet().Set(kNode, kSyncNumeratorKey, Int32Value({})), false, {5, 6, 7}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so results do not carry over to the next one.
    ParameterHelper::CommonNodeOptions options{5, 6, 7};
    EXPECT_EQ(ParameterHelper::ReadCommonNodeOptions(options, Section(c.set)), c.found) << c.name;
    EXPECT_EQ(options.SyncOffset, c.expected.SyncOffset) << c.name;
    EXPECT_EQ(options.SyncNumerator, c.expected.SyncNumerator) << c.name;
    EXPECT_EQ(options.SyncDenominator, c.expected.SyncDenominator) << c.name;
  }
  EXPECT_THAT(logged, IsEmpty());
}

TEST_F(ParameterHelperTest, ReadCommonNodeOptionsRefusesANonPositiveDenominator) {
  // Covers zero and a negative number, the two kinds of denominator that are refused.
  for (int32_t denominator : {0, -2}) {
    const auto section = Section(TestParameterSet()
                                     .Set(kNode, ParameterHelper::kSyncOffsetKey, Int32Value({100}))
                                     .Set(kNode, ParameterHelper::kSyncDenominatorKey, Int32Value({denominator})));
    ParameterHelper::CommonNodeOptions options{5, 6, 7};
    EXPECT_THROW(ParameterHelper::ReadCommonNodeOptions(options, section), FlowConfigurationError) << denominator;
    // The offset of 100 was valid, yet it must not be stored either: a refused set leaves the
    // options as they were.
    EXPECT_EQ(options.SyncOffset, 5);
    EXPECT_EQ(options.SyncDenominator, 7);
  }
}

// A buffer written by flatc from JSON reads back through the same calls.
TEST_F(ParameterHelperTest, ReadsBuffersCompiledFromJson) {
  buffer = CompileParameterFixture("parameter_helper");
  // Checks the structure of the compiled bytes before the lookups follow offsets inside them.
  ASSERT_TRUE(Halvex::Serialization::VerifySizePrefixedParameterSetBuffer(buffer));
  const auto section = ParameterHelper::FindSection(buffer, kNode);
  ASSERT_TRUE(section);
  uint8_t pin = 0;
  EXPECT_TRUE(section["IRQPin"].TryGet(pin));
  EXPECT_EQ(pin, 12);
  EXPECT_THAT(ParameterHelper::GetArray<float>(section["Window"]), ElementsAre(0.25f, 0.5f, 0.25f));
  EXPECT_THAT(ParameterHelper::GetArray<bool>(section["Flags"]), ElementsAre(1, 0));
  EXPECT_EQ(ParameterHelper::GetString(section["FileName"], ""), "frames.bin");
  ParameterHelper::CommonNodeOptions options;
  EXPECT_TRUE(ParameterHelper::ReadCommonNodeOptions(options, section));
  EXPECT_EQ(options.SyncOffset, 500);
  EXPECT_EQ(options.SyncNumerator, 2);
  EXPECT_EQ(options.SyncDenominator, 1);
  EXPECT_FALSE(ParameterHelper::FindSection(buffer, "Missing"_id));
  EXPECT_THAT(logged, IsEmpty());
}

}  // namespace
