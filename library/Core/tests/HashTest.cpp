/*
 * Pins the 32-bit results of Fnv1a for a set of names, for a byte above 0x7f, and for the _id
 * literal evaluated at compile time.
 */
#include <gtest/gtest.h>

#include "Core/Hash.h"

using Halvex::Corvane::Fnv1a;

TEST(Fnv1aTest, KnownIds) {
  struct Case {
    const char* name;
    uint32_t id;
  };
  const Case cases[] = {
      {"", 0x811c9dc5u},
      {"DetectionZone", 0x5287c15au},
      {"fsb", 0xd4d5ad74u},
      {"frameInput", 3327401338u},
      {"NumberOfBins", 0x41424f0bu},
      {"RangeOffset", 0xc861a815u},
      {"BinLength", 0x8a68a35au},
      {"DecimationFactor", 0x3c0107c5u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fnv1a(c.name), c.id) << c.name;
  }
}

TEST(Fnv1aTest, HighBytesEnterSignExtended) {
  // Published FNV-1a-32 of "\xe9" is 0xf10c9de4 (byte taken unsigned).
  uint32_t unsignedHash = (0x811c9dc5u ^ 0xe9u) * 16777619u;
  // A signed char holding 0xe9 is -23 and widens to 0xffffffe9, so the XOR also flips the upper 24
  // bits of the state.
  uint32_t signExtended = (0x811c9dc5u ^ 0xffffffe9u) * 16777619u;
  EXPECT_NE(unsignedHash, signExtended);
  EXPECT_EQ(Fnv1a("\xe9"), signExtended);
}

TEST(Fnv1aTest, IsCompileTime) {
  using namespace Halvex::Corvane::literals;
  static_assert("fsb"_id == 0xd4d5ad74u);
}
