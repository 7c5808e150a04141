/*
 * Checks how a helper picks the one category whose sections it reads. A helper starts by accepting
 * the first known category, or only a wanted one, and locks onto the category it finds; after
 * that, sections of other categories are passed over. The small GainHelper reads a single value
 * from the accepted sections, so the gain shows which section was used.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/DSP/Parameter2DHelperBase.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;
using Mode = Parameter2DHelperBase::SelectionMode;

namespace {

constexpr uint32_t kFast = 0x21f989b2;
constexpr uint32_t kSlow = 0xe9f6f7e1;
constexpr uint32_t kCategoryKey = "CategorySemantic"_id;

// The smallest helper: one Int32 "Gain", registered from each accepted section.
class GainHelper : public Parameter2DHelperBase {
 public:
  using Parameter2DHelperBase::Parameter2DHelperBase;

  // The callback runs only for accepted sections, so the gain of a refused section never reaches
  // the member.
  bool update(gsl::span<const uint8_t> bytes) override {
    return ForEachAcceptedSection(bytes, kCategoryKey, [this](uint32_t sectionKey, ParameterHelper::SectionRef) {
      registerParam<int>(sectionKey, "Gain", RegisterParameter::paramType::Int, "i", 1, &gain, "gain");
    });
  }
  // Needs both a locked category and a non-zero gain; the tests therefore give every section they
  // expect to be read a gain other than 0.
  bool hasValidConfig() const override { return categorySemantic != 0 && gain != 0; }

  int gain = 0;
};

// Section key -> (category, gain).
std::vector<uint8_t> Sections(std::initializer_list<std::tuple<uint32_t, uint32_t, int32_t>> entries) {
  TestParameterSet set;
  for (const auto& [section, category, gain] : entries) {
    set.Set(section, kCategoryKey, UInt32Value({category})).Set(section, "Gain"_id, Int32Value({gain}));
  }
  return set.Finish();
}

// The order of this list decides which section counts as first.
const ParameterSection kList[] = {{0, "A"_id}, {0, "B"_id}, {0, "C"_id}};

TEST(Parameter2DHelperBaseTest, ConstructionChoosesTheSelectionMode) {
  // A semantic of 0 means that no particular category is wanted.
  const GainHelper any(kList, 0);
  EXPECT_EQ(any.selectionMode, Mode::FirstFound);
  EXPECT_EQ(any.sections.size(), 3u);
  const GainHelper slow(kList, kSlow);
  EXPECT_EQ(slow.selectionMode, Mode::Wanted);
  EXPECT_EQ(slow.wantedSemantic, kSlow);
  // A wanted category is not yet a found one: categorySemantic stays 0 until a section matches.
  EXPECT_EQ(slow.categorySemantic, 0u);
  EXPECT_EQ(KnownCategorySemantics().at(kFast), RD_FAST);
  EXPECT_EQ(KnownCategorySemantics().at(kSlow), RD_SLOW);
}

TEST(Parameter2DHelperBaseTest, LocksOnTheFirstKnownCategory) {
  GainHelper helper(kList, 0);
  // A holds an unknown category; B is the first known one; C is of the other.
  auto bytes = Sections({{"A"_id, 5, 1}, {"B"_id, kSlow, 2}, {"C"_id, kFast, 3}});
  // The call that locks returns false although it has already read the gain from B, so the result
  // does not tell whether values were read.
  EXPECT_FALSE(helper.update(bytes));
  EXPECT_EQ(helper.gain, 2);
  EXPECT_EQ(helper.categorySemantic, kSlow);
  EXPECT_EQ(helper.selectionMode, Mode::Locked);
  EXPECT_TRUE(helper.hasValidConfig());

  // Locked for good: later buffers are read only from sections of that category.
  bytes = Sections({{"A"_id, kFast, 4}, {"C"_id, kSlow, 6}});
  EXPECT_TRUE(helper.update(bytes));
  EXPECT_EQ(helper.gain, 6);
  bytes = Sections({{"B"_id, kFast, 7}});
  // No section of the slow category is left in this buffer, so 7 is ignored and the earlier gain
  // of 6 stays.
  EXPECT_FALSE(helper.update(bytes));
  EXPECT_EQ(helper.gain, 6);
}

TEST(Parameter2DHelperBaseTest, WantedCategoryIgnoresOthersBeforeLocking) {
  GainHelper helper(kList, kSlow);
  // Neither the other known category nor 0 may satisfy the wish for the slow one.
  auto bytes = Sections({{"A"_id, kFast, 1}, {"C"_id, 0, 3}});
  EXPECT_FALSE(helper.update(bytes));
  EXPECT_EQ(helper.gain, 0);
  EXPECT_EQ(helper.selectionMode, Mode::Wanted);
  EXPECT_FALSE(helper.hasValidConfig());

  bytes = Sections({{"A"_id, kFast, 1}, {"B"_id, kSlow, 2}});
  helper.update(bytes);
  EXPECT_EQ(helper.gain, 2);
  EXPECT_EQ(helper.categorySemantic, kSlow);
  EXPECT_EQ(helper.selectionMode, Mode::Locked);
}

TEST(Parameter2DHelperBaseTest, EmptySectionListReadsNothing) {
  // A default-built helper has no sections to look at, so even a known category is not found.
  GainHelper helper;
  const auto bytes = Sections({{"A"_id, kFast, 1}});
  EXPECT_FALSE(helper.update(bytes));
  EXPECT_EQ(helper.gain, 0);
  EXPECT_EQ(helper.selectionMode, Mode::FirstFound);
}

TEST(Parameter2DHelperBaseTest, UnknownSelectionModeIsRefused) {
  GainHelper helper(kList, 0);
  // 7 stands for a value outside the modes used here; the cast is the way to reach the refusal.
  helper.selectionMode = static_cast<Mode>(7);
  helper.candidateSemantic = kFast;
  // EXPECT_THROW would check only the type, so the message is compared in a handler. FAIL reports
  // the case in which nothing is thrown.
  try {
    helper.wantedCategorySemanticFound();
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Not implemented");
  }
}

}  // namespace
