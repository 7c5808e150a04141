/*
 * Checks that SemanticIdOf returns fixed numbers for certain names and the Fnv1a hash for others.
 */
#include <gtest/gtest.h>

#include "Core/Hash.h"
#include "Core/SemanticIds.h"

namespace {

using namespace Halvex::Corvane;

TEST(SemanticIdsTest, FixedSemanticsResolveToTheirNumberOthersToTheirHash) {
  EXPECT_EQ(SemanticIdOf("QuiralState"), 1836390394u);
  EXPECT_EQ(SemanticIdOf("ARRAY_SEMANTIC_QUIRAL_STATE"), 0x1d612fb2u);
  EXPECT_EQ(SemanticIdOf("SIGNAL_SEMANTIC_MLCLASSIFIER"), 1545530985u);
  EXPECT_EQ(SemanticIdOf("ARRAY_SEMANTIC_MLCLASSIFIER_OUTPUT"), 0xef39aa23u);
  EXPECT_EQ(SemanticIdOf("SIGNAL_SEMANTIC_RADAR_J5"), 1526011000u);
  EXPECT_EQ(SemanticIdOf("ARRAY_SEMANTIC_BBIQ_FLOAT32"), 0x781ac48bu);
  // This name has no fixed number, so the result must equal the plain hash.
  EXPECT_EQ(SemanticIdOf("SIGNAL_SEMANTIC_PRESENCE3"), Fnv1a("SIGNAL_SEMANTIC_PRESENCE3"));
  EXPECT_EQ(SemanticIdOf(""), 0x811c9dc5u);
  // Matching is case-sensitive: the lower-case spelling gets its own hash.
  EXPECT_EQ(SemanticIdOf("quiralstate"), Fnv1a("quiralstate"));
}

}  // namespace
