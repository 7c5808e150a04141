// Hostile and oversized texts end in a result or a FlowConfigurationError,
// never in a crash (these run under the sanitizers in CI).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Serializer/ParameterFile.h"

namespace {

using Halvex::Corvane::FlowConfigurationError;
using Halvex::Corvane::Fnv1a;
using Halvex::Corvane::Parameter::ParseParameterText;
using Halvex::Corvane::Parameter::ReadTextFile;
using namespace Halvex::Serialization;

// Parses `text`; a result must be one valid ParameterSet, an error must be
// the configuration error. Returns whether it parsed.
bool ParsesCleanly(const std::string& text) {
  try {
    const auto bytes = ParseParameterText(text);
    EXPECT_TRUE(VerifySizePrefixedParameterSetBuffer(bytes)) << text;
    return true;
  } catch (const FlowConfigurationError&) {
    return false;
  }
}

std::string Repeat(const std::string& piece, size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) {
    text += piece;
  }
  return text;
}

TEST(ParameterTextRobustnessTest, HundredThousandCommentLinesParse) {
  const auto text = Repeat("# comment line\n", 50000) + "[s]\n" + Repeat("# inside\n", 50000) + "v = 1;\n";
  const auto bytes = ParseParameterText(text);
  const auto* set = GetSizePrefixedParameterSet(bytes.data());
  EXPECT_NE(FindParameter(FindSection(set, Fnv1a("s")), Fnv1a("v")), nullptr);
}

TEST(ParameterTextRobustnessTest, LongAndDeepInputsEndInAResultOrAnError) {
  EXPECT_TRUE(ParsesCleanly("[s]\nv = \"" + std::string(1 << 18, 'x') + "\";\n"));
  EXPECT_TRUE(ParsesCleanly("[" + std::string(100000, 'k') + "]\n" + std::string(100000, 'k') + " = 1;\n"));
  EXPECT_TRUE(ParsesCleanly(Repeat("[s]\nv = 1;\n", 2000)));
  // Outside braces they belong to bare words: however many, they make one string.
  EXPECT_TRUE(ParsesCleanly("[s]\nv = " + std::string(100000, '{') + ";\n"));
  // Deeply nested braces are not a value.
  EXPECT_FALSE(ParsesCleanly("[s]\nv = " + std::string(100000, '{') + "1" + std::string(100000, '}') + ";\n"));
  EXPECT_FALSE(ParsesCleanly("[s]\nv = " + std::string(100000, '[') + ";\n"));
  // Numbers beyond their type are not read.
  EXPECT_FALSE(ParsesCleanly("[s]\nv = 1" + std::string(100000, '0') + ".5d;\n"));
  EXPECT_FALSE(ParsesCleanly("[s]\nv = 1.5e-" + std::string(100000, '9') + ";\n"));
  EXPECT_FALSE(ParsesCleanly("[s]\nv = " + std::string(100000, '9') + ";\n"));
  // More than 16 bits of columns are refused, not wrapped.
  EXPECT_FALSE(ParsesCleanly("[s]\nv = {" + Repeat("1, ", 65536) + "1};\n"));
}

// A small deterministic generator, so a failure reproduces.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_;
};

std::string Mutate(std::string text, Lcg& random) {
  static const std::string interesting = "{}[];=,#\"\\\r\n\t 0x.eEd-+$_aTnf";
  const auto mutations = 1 + random.Next(4);
  for (uint32_t m = 0; m < mutations && !text.empty(); ++m) {
    const auto at = random.Next(static_cast<uint32_t>(text.size()));
    switch (random.Next(6)) {
      case 0:
        text[at] = interesting[random.Next(static_cast<uint32_t>(interesting.size()))];
        break;
      case 1:
        text.insert(text.begin() + at, interesting[random.Next(static_cast<uint32_t>(interesting.size()))]);
        break;
      case 2:
        text.erase(at, 1 + random.Next(8));
        break;
      case 3:
        text.insert(at, text.substr(at, 1 + random.Next(64)));
        break;
      case 4:
        text.resize(at);
        break;
      default:
        text[at] = static_cast<char>(random.Next(256));
        break;
    }
  }
  return text;
}

TEST(ParameterTextRobustnessTest, MutatedFixturesEndInAResultOrAnError) {
  const std::vector<std::string> fixtures = {
      ReadTextFile(std::string(CORVANE_TEST_DATA_DIR) + "/sample.par"),
      "[a]\nx = {1.5d, 2e3d}, {nan, -inf};\ny = 0xAB;\n[b.c]\nz = {\"q\", w}, {${V}, \"#\"};\nt = {True, false};\n",
  };
  Lcg random(0x5eed);
  size_t parsed = 0;
  size_t rejected = 0;
  for (const auto& fixture : fixtures) {
    for (int i = 0; i < 500; ++i) {
      (ParsesCleanly(Mutate(fixture, random)) ? parsed : rejected)++;
    }
  }
  // Both outcomes occur, so the mutations reach past the first error.
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(rejected, 0u);
}

}  // namespace
