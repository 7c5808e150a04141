/*
 * Checks the parameter text parser from its input text to the flatbuffer it returns. Value tests
 * wrap a snippet in a one-section text, parse it, look the value up by the Fnv1a hashes of its
 * names and render it as one line to compare with a table; error tests compare the exception
 * message instead. The later tests look at the buffer itself: its size prefix, the order of its
 * keys, several sets in one output, and agreement with a reference built from JSON.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Core/tests/ParameterSetTestSupport.h"
#include "Serializer/ParameterFile.h"

namespace {

using Halvex::Corvane::FlowConfigurationError;
using Halvex::Corvane::Fnv1a;
using Halvex::Corvane::Parameter::ParseParameters;
using Halvex::Corvane::Parameter::ParseParameterText;
using Halvex::Corvane::Parameter::ReadTextFile;
using namespace Halvex::Serialization;

// A null vector adds nothing, so Render can pass each numeric field of the array without first
// asking which one is filled.
template <typename Vector>
void AppendElements(std::ostringstream& out, const Vector* vector) {
  if (vector != nullptr) {
    for (const auto element : *vector) {
      // Unary plus promotes the element to int where it is a byte: flatbuffers stores bools as
      // uint8_t, which the stream would otherwise print as a raw character instead of 0 or 1.
      out << " " << +element;
    }
  }
}

// "Type [shape] elements", strings quoted: one line that a table can state.
std::string Render(const VariantArray& array) {
  std::ostringstream out;
  out << EnumNameDataType(array.type()) << " [";
  if (array.shape() != nullptr) {
    for (uint32_t i = 0; i < array.shape()->size(); ++i) {
      out << (i ? "," : "") << array.shape()->Get(i);
    }
  }
  out << "]";
  // The data fields are appended whatever type() says, so elements stored in a field that does not
  // belong to the type appear in the line and break the comparison.
  AppendElements(out, array.bool_data());
  AppendElements(out, array.uint32_data());
  AppendElements(out, array.int32_data());
  AppendElements(out, array.float_data());
  AppendElements(out, array.double_data());
  if (array.string_data() != nullptr) {
    for (const auto* text : *array.string_data()) {
      out << " '" << text->str() << "'";
    }
  }
  return out.str();
}

// The returned pointer refers into `bytes`, so the caller must keep that vector alive while using
// it. The check is an EXPECT because ASSERT macros cannot be used in a function that returns a
// value; execution goes on after a failed verification.
const ParameterSet* Root(const std::vector<uint8_t>& bytes) {
  EXPECT_TRUE(VerifySizePrefixedParameterSetBuffer(bytes));
  return GetSizePrefixedParameterSet(bytes.data());
}

// Parses "[s]\nv = <value>;" and renders the value of v.
std::string ParseValue(const std::string& value) {
  // For "15" the text is "[s]\nv = 15;\n" and the result "Int32 [1] 15". The buffer needs a name
  // here because `parameter` points into it until Render has copied the values out.
  const auto bytes = ParseParameterText("[s]\nv = " + value + ";\n");
  const auto* parameter = FindParameter(FindSection(Root(bytes), Fnv1a("s")), Fnv1a("v"));
  return parameter != nullptr && parameter->value() != nullptr ? Render(*parameter->value()) : "missing";
}

// Returns "parsed" when nothing is thrown, so a malformed text that gets accepted shows up as a
// mismatch in the table. Exceptions of other types are not caught and fail the test.
std::string ErrorOf(const std::string& text) {
  try {
    ParseParameterText(text);
  } catch (const FlowConfigurationError& error) {
    return error.what();
  }
  return "parsed";
}

TEST(ParameterTextTest, EachKindOfValueBecomesItsTypedArray) {
  // The spelling picks the type: 0x gives UInt32, plain digits Int32, a point or exponent Float32,
  // and a trailing d Double. One brace group gives a single dimension, so {1, 2, 3, 4} is [4].
  // Several groups give rows and columns, so three pairs are [3,2]; bare items count as rows of
  // one, so 1, 2, 3 is [3,1].
  const std::pair<std::string, std::string> cases[] = {
      {"1.5", "Float32 [1] 1.5"},
      {"1.5d", "Double [1] 1.5"},
      {"15", "Int32 [1] 15"},
      {"-3", "Int32 [1] -3"},
      {"+7", "Int32 [1] 7"},
      {"-2147483648", "Int32 [1] -2147483648"},
      {"0x0F", "UInt32 [1] 15"},
      {"0xffffFFFF", "UInt32 [1] 4294967295"},
      {"True", "Bool [1] 1"},
      {"false", "Bool [1] 0"},
      {"TRUE", "String [1] 'TRUE'"},
      {".5", "Float32 [1] 0.5"},
      {"5.", "Float32 [1] 5"},
      {"-1e3", "Float32 [1] -1000"},
      {"2E-1d", "Double [1] 0.2"},
      {"nan", "Float32 [1] nan"},
      {"NaN(payload)d", "Double [1] nan"},
      {"INF", "Float32 [1] inf"},
      {"-infinityd", "Double [1] -inf"},
      {"word_1", "String [1] 'word_1'"},
      {"${HOME}\\x", "String [1] '${HOME}\\x'"},
      {"\"a b # ;\n c\"", "String [1] 'a b # ;\n c'"},
      {"\"\"", "String [1] ''"},
      {"{1, 2, 3, 4}", "Int32 [4] 1 2 3 4"},
      {"1, 2, 3", "Int32 [3,1] 1 2 3"},
      {"{1.5, 2.5}, {3.5, 4.5}, {5.5, 6.5}", "Float32 [3,2] 1.5 2.5 3.5 4.5 5.5 6.5"},
      {"{true, False}", "Bool [2] 1 0"},
      {"{0x1, 0x2}", "UInt32 [2] 1 2"},
      {"{ \"x\", \"y\" }, { \"z\", \"w\" }", "String [2,2] 'x' 'y' 'z' 'w'"},
      {"{a, b }", "String [2] 'a' 'b'"},
      // Inside braces a bare word stops before "}"; outside it keeps them.
      {"{a}", "String [1] 'a'"},
      {"{a, b}", "String [2] 'a' 'b'"},
      {"{a}, {b}", "String [2,1] 'a' 'b'"},
      {"{ # first\n 1, # second\n 2 }\n", "Int32 [2] 1 2"},
  };
  for (const auto& [value, expected] : cases) {
    // Comparing rendered text lets the nan rows match, which they would not as numbers, since NaN
    // is unequal to itself.
    EXPECT_EQ(ParseValue(value), expected) << value;
  }
}

TEST(ParameterTextTest, MalformedTextsReportWhereParsingStopped) {
  // Without a valid first section header the message has no position. After one, it points at the
  // start of the statement that failed, not at the bad character: 2147483648 is one above the
  // Int32 maximum, yet 3:3 is the column of v. For the tab rows, "x = 1;" fills 6 columns, the two
  // tabs advance to 8 and 12, and y stands in column 13. Rows of unequal length get a message of
  // their own.
  const std::pair<std::string, std::string> cases[] = {
      {"", "parfile parse not ok"},
      {" \n# only a comment\n", "parfile parse not ok"},
      {"v = 1;\n", "parfile parse not ok"},
      {"[ s]\nv = 1;\n", "parfile parse not ok"},
      {"[s]\nv = {1, 2.5};\n", "syntax error in line 2:1\nv = {1, 2.5};\n^- here"},
      {"[s]\nok = 1;\n  v = 2147483648;\n", "syntax error in line 3:3\n  v = 2147483648;\n  ^- here"},
      {"[s]\nv = 1;\n[ t]\n", "syntax error in line 3:1\n[ t]\n^- here"},
      {"[s] x\n", "syntax error in line 1:5\n[s] x\n    ^- here"},
      {"[s]\nv = 1\n", "syntax error in line 2:1\nv = 1\n^- here"},
      {"[s]\nv = trueColor;\n", "syntax error in line 2:1\nv = trueColor;\n^- here"},
      {"[s]\nv = 0x1G;\n", "syntax error in line 2:1\nv = 0x1G;\n^- here"},
      {"[s]\nv = 0x100000000;\n", "syntax error in line 2:1\nv = 0x100000000;\n^- here"},
      {"[s]\nv = 12abc;\n", "syntax error in line 2:1\nv = 12abc;\n^- here"},
      {"[s]\nv = Info;\n", "syntax error in line 2:1\nv = Info;\n^- here"},
      {"[s]\nv = nanny;\n", "syntax error in line 2:1\nv = nanny;\n^- here"},
      {"[s]\nv = 1.5 d;\n", "syntax error in line 2:1\nv = 1.5 d;\n^- here"},
      {"[s]\nv = a/b;\n", "syntax error in line 2:1\nv = a/b;\n^- here"},
      // A tab advances to the next stop of width 4.
      {"[s]\n\tv = 1.5.5;\n", "syntax error in line 2:5\n\tv = 1.5.5;\n    ^- here"},
      {"[s]\nx = 1;\t\ty = 1.5.5;\n", "syntax error in line 2:13\nx = 1;\t\ty = 1.5.5;\n            ^- here"},
      // CR LF and a lone CR each end one line; neither is part of the line text.
      {"[s]\r\nv = 1;\r\nw = x y;\r\n", "syntax error in line 3:1\nw = x y;\n^- here"},
      {"[s]\rv = 1;\rw = ?;\r", "syntax error in line 3:1\nw = ?;\n^- here"},
      {"[s]\nv = {1, 2}, {3, 4, 5};\n", "bad parameter dimensions"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ErrorOf(text), expected) << text;
  }
}

TEST(ParameterTextTest, AFailedParseLeavesTheOutputAsItWas) {
  std::vector<uint8_t> output{1, 2, 3};
  EXPECT_THROW(ParseParameters(output, "[s]\nv = ;\n"), FlowConfigurationError);
  // The first text fails on syntax, this one on its shape: one column in the first row, two in the
  // second. Neither may leave bytes behind the three already there.
  EXPECT_THROW(ParseParameters(output, "[s]\nv = {1}, {1, 2};\n"), FlowConfigurationError);
  EXPECT_EQ(output, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ParameterTextTest, LayoutAroundSectionsAndComments) {
  // A header alone gives a section with an empty parameter list.
  const auto empty = ParseParameterText("[s]");
  const auto* section = FindSection(Root(empty), Fnv1a("s"));
  ASSERT_NE(section, nullptr);
  ASSERT_NE(section->parameters(), nullptr);
  EXPECT_EQ(section->parameters()->size(), 0u);

  const auto bytes = ParseParameterText(
      "# leading comment\n\n[1.a_b]# after header\nk.1=1;# no final line feed\n[Other]\nv\t=\t\"x\" ;");
  const auto* set = Root(bytes);
  EXPECT_EQ(set->semantic(), 0u);
  EXPECT_EQ(set->sections()->size(), 2u);
  EXPECT_NE(FindParameter(FindSection(set, Fnv1a("1.a_b")), Fnv1a("k.1")), nullptr);
  EXPECT_NE(FindParameter(FindSection(set, Fnv1a("Other")), Fnv1a("v")), nullptr);
  // Names are hashed as written.
  EXPECT_EQ(FindSection(set, Fnv1a("other")), nullptr);
}

TEST(ParameterTextTest, BufferIsSizePrefixedAndSortedByKey) {
  // Names are given out of order and repeated: alpha occurs twice, the second time without
  // parameters, and y twice within mid.
  const auto bytes =
      ParseParameterText("[zeta]\nb = 1;\na = 2;\nc = 3;\nd = 4;\n[alpha]\nx = 1;\n[mid]\ny = 1;\ny = 2;\n[alpha]\n");
  ASSERT_GE(bytes.size(), 8u);
  uint32_t length;
  std::memcpy(&length, bytes.data(), sizeof(length));
  // The prefix counts the bytes that follow it, not its own four.
  EXPECT_EQ(length, bytes.size() - 4);

  const auto* sections = Root(bytes)->sections();
  ASSERT_EQ(sections->size(), 4u);
  for (uint32_t s = 0; s < sections->size(); ++s) {
    if (s > 0) {
      // Keys are hashes, so this order is unrelated to the alphabet. Equal neighbours must pass
      // because both alpha sections are kept, hence LE and not LT. Flatbuffers' lookup by key is a
      // binary search and depends on this order.
      EXPECT_LE(sections->Get(s - 1)->key(), sections->Get(s)->key());
    }
    const auto* parameters = sections->Get(s)->parameters();
    for (uint32_t p = 1; p < parameters->size(); ++p) {
      EXPECT_LE(parameters->Get(p - 1)->key(), parameters->Get(p)->key());
    }
  }
  // Repeated names are all kept, side by side.
  const auto* mid = FindSection(Root(bytes), Fnv1a("mid"));
  ASSERT_EQ(mid->parameters()->size(), 2u);
  EXPECT_EQ(mid->parameters()->Get(0)->key(), mid->parameters()->Get(1)->key());
  EXPECT_EQ(FindSection(Root(bytes), Fnv1a("zeta"))->parameters()->size(), 4u);
}

TEST(ParameterTextTest, TextsParsedIntoOneOutputFollowEachOther) {
  std::vector<uint8_t> output;
  ParseParameters(output, "[first]\nv = 1;\n");
  ParseParameters(output, "[second]\nv = 2;\n");

  std::vector<std::string> found;
  size_t offset = 0;
  // Walks the output by its prefixes: each step reads a length, checks that the set fits, and
  // moves on by four bytes plus that length.
  while (offset + 4 <= output.size()) {
    uint32_t length;
    std::memcpy(&length, output.data() + offset, sizeof(length));
    ASSERT_LE(offset + 4 + length, output.size());
    // The copy holds exactly one set, so Root verifies it alone, without the bytes of its
    // neighbour.
    const std::vector<uint8_t> set(output.begin() + offset, output.begin() + offset + 4 + length);
    const auto* root = Root(set);
    found.push_back(FindSection(root, Fnv1a("first")) ? "first" : FindSection(root, Fnv1a("second")) ? "second" : "?");
    offset += 4 + length;
  }
  // The loop also ends when one to three stray bytes remain; this check is what catches them.
  EXPECT_EQ(offset, output.size());
  EXPECT_EQ(found, (std::vector<std::string>{"first", "second"}));
}

TEST(ParameterTextTest, ParsedFileReadsBackLikeAFlatcBuiltReference) {
  const auto parsed = ParseParameterText(ReadTextFile(std::string(CORVANE_TEST_DATA_DIR) + "/sample.par"));
  const auto reference =
      Testing::FlatcParameterSet(ReadTextFile(std::string(CORVANE_TEST_DATA_DIR) + "/sample.json"), "sample");
  // Stops here if no reference was built, since there would be no set to compare with.
  ASSERT_FALSE(reference.empty());
  Testing::ExpectSameParameterSets(parsed, reference);
}

}  // namespace
