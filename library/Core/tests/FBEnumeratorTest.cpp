/*
 * Builds size-prefixed ParameterSet buffers and walks them with ParameterSetEnumerator, whose
 * items lie end to end, each led by a four-byte length. Whole sets come back through Current, and
 * a rest of four bytes or fewer ends the walk quietly. A longer rest that is cut off or fails
 * verification throws, and FailureOf turns that exception into text to compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/FBEnumerator.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes SetWithSemantic(uint32_t semantic) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.FinishSizePrefixed(S::CreateParameterSet(fbb, 0, semantic));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

std::string FailureOf(const Bytes& bytes) {
  ParameterSetEnumerator sets(bytes);
  try {
    while (sets.MoveNext()) {
    }
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace

TEST(FBEnumeratorTest, WalksConcatenatedSetsAndIgnoresShortTail) {
  const Bytes first = SetWithSemantic(3);
  const Bytes second = SetWithSemantic(4);
  Bytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  all.insert(all.end(), {9, 9, 9, 9});

  ParameterSetEnumerator sets(all);
  ASSERT_TRUE(sets.MoveNext());
  EXPECT_EQ(Bytes(sets.Current().begin(), sets.Current().end()), first);
  ASSERT_TRUE(sets.MoveNext());
  EXPECT_EQ(flatbuffers::GetSizePrefixedRoot<S::ParameterSet>(sets.Current().data())->semantic(), 4u);
  EXPECT_FALSE(sets.MoveNext());
  // A finished enumerator stays finished when asked again.
  EXPECT_FALSE(sets.MoveNext());
}

TEST(FBEnumeratorTest, NothingToEnumerate) {
  for (const Bytes& bytes : {Bytes{}, Bytes{1}, Bytes{0, 0, 0, 0}}) {
    ParameterSetEnumerator sets(bytes);
    EXPECT_FALSE(sets.MoveNext()) << bytes.size();
  }
}

TEST(FBEnumeratorTest, BrokenItems) {
  const Bytes good = SetWithSemantic(1);
  Bytes badRoot = good;
  // Bytes 0 to 3 hold the length, so byte 4 is the low byte of the root offset: 0xf0 points 240
  // bytes on, past this small buffer.
  badRoot[4] = 0xf0;
  // In 32 bits, 0xffffffff plus the 4 prefix bytes wraps to 3, which would pass for complete.
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"cut short", Bytes(good.begin(), good.end() - 1), "FB buffer is incomplete"},
      {"length near 2^32", {0xff, 0xff, 0xff, 0xff, 0}, "FB buffer is incomplete"},
      {"empty item", {0, 0, 0, 0, 0}, "FB buffer verify failed"},
      {"root outside", badRoot, "FB buffer verify failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(c.bytes), c.message) << c.name;
  }
}
