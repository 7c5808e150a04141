/*
 * Checks how ${name} and ${environment.name} references are found in flow text and replaced by
 * defined variables. The first tests call FindVariableReference alone; the others fill a
 * FlowGraphContext with "name=value" definitions and compare the text it leaves behind.
 * Substituted changes its own copy of the text, while the definitions in the context carry over
 * from one check to the next within a test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/VariableReference.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;

// The cases pin the grammar: a reference is one name of at least two characters, or two names
// joined by one dot, where single characters will do. So ${a} is no reference but ${a.b} is.
TEST(VariableReferenceTest, MatchesOnlyTheReferencePattern) {
  struct Case {
    const char* text;
    std::size_t position;  // npos: no reference
    std::size_t length;
  };
  // In x${scope.gain}y the match starts at 1 and spans 13 characters: two for the opening, ten for
  // the names, one for the brace. In ${${ab} the first opening leads nowhere, so the match starts
  // at 2.
  const Case cases[] = {
      {"${ab}", 0, 5},        {"x${scope.gain}y", 1, 13}, {"${a}", std::string::npos, 0},
      {"${a.b.c}", std::string::npos, 0}, {"${a.b}", 0, 6},     {"${ab.}", std::string::npos, 0},
      {"${.ab}", std::string::npos, 0},   {"${${ab}", 2, 5},    {"$${ab}", 1, 5},
      {"${a-b}", std::string::npos, 0},   {"${ab", std::string::npos, 0}, {"${}", std::string::npos, 0},
      {"${\xc3\xa4\xc3\xa4}", std::string::npos, 0},
  };
  for (const auto& c : cases) {
    const auto found = FindVariableReference(c.text);
    if (c.position == std::string::npos) {
      EXPECT_FALSE(found) << c.text;
    } else {
      // Asserted, because the next checks dereference the result.
      ASSERT_TRUE(found) << c.text;
      EXPECT_EQ(found->position, c.position) << c.text;
      EXPECT_EQ(found->length, c.length) << c.text;
    }
  }
}

TEST(VariableReferenceTest, LongTextWithoutReferencesIsScannedQuickly) {
  std::string text(1 << 20, 'a');
  // Plants an unclosed opening every 7 characters, about 150,000 in all; a search running to the
  // end of the text from each would take quadratic time. The last i is 1048572, so i + 1 stays
  // inside the text.
  for (std::size_t i = 0; i < text.size(); i += 7) {
    text[i] = '$';
    text[i + 1] = '{';
  }
  EXPECT_FALSE(FindVariableReference(text));
}

namespace {

std::string Substituted(FlowGraphContext& context, std::string text, bool parameterFile = false) {
  context.SubstituteVariables(text, parameterFile);
  return text;
}

}  // namespace

TEST(FlowVariablesTest, DefinitionsAndLookups) {
  FlowGraphContext context;
  // A name without an environment belongs to "scope", so the second definition replaces gain=3.
  // The value starts after the first equals sign, and outer may refer to inner although inner is
  // defined later.
  context.DefineVariables({"gain=3", "scope.gain=5", "radar.mode=fast", "expr=a=b", "noequals", "=empty",
                           "outer=${inner}", "inner=x"});
  EXPECT_EQ(Substituted(context, "${gain}/${scope.gain}"), "5/5");
  EXPECT_EQ(Substituted(context, "${radar.mode}"), "fast");
  EXPECT_EQ(Substituted(context, "${expr}"), "a=b");
  EXPECT_EQ(Substituted(context, "${outer}"), "x");
  // Text that does not match the grammar stays as it is, while a well-formed reference to an
  // unknown variable becomes empty.
  EXPECT_EQ(Substituted(context, "${a} ${a.b.c} ${ab}"), "${a} ${a.b.c} ");
  EXPECT_EQ(Substituted(context, "${gain}${nowhere.x}"), "5");
  EXPECT_EQ(context.LookupVariable("scope", ""), "empty");
  EXPECT_EQ(context.LookupVariable("scope", "noequals"), "");
}

TEST(FlowVariablesTest, MissingVariableOfKnownEnvironmentWarns) {
  FlowGraphContext context;
  context.DefineVariables({"radar.mode=fast"});
  LogCapture log;
  EXPECT_EQ(Substituted(context, "[${radar.rate}]"), "[]");
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Could not find variable substitution value for; rate"));
}

TEST(FlowVariablesTest, ProcessEnvironment) {
  ::setenv("CORVANE_XML_TEST_VALUE", "from-env", 1);
  ::unsetenv("CORVANE_XML_TEST_UNSET");
  FlowGraphContext context;
  EXPECT_EQ(Substituted(context, "${env.CORVANE_XML_TEST_VALUE}"), "from-env");
  EXPECT_EQ(Substituted(context, "<${env.CORVANE_XML_TEST_UNSET}>"), "<>");
  // A defined "env" environment is overridden by the process environment.
  context.DefineVariables({"env.CORVANE_XML_TEST_VALUE=defined", "env.CORVANE_XML_TEST_UNSET=kept"});
  // The process environment wins over the definition; the definition counts only where the process
  // variable is unset, as in the next check.
  EXPECT_EQ(Substituted(context, "${env.CORVANE_XML_TEST_VALUE}"), "from-env");
  EXPECT_EQ(Substituted(context, "${env.CORVANE_XML_TEST_UNSET}"), "kept");
}

TEST(FlowVariablesTest, ReplacementCompletingAReferenceIsSubstitutedToo) {
  FlowGraphContext context;
  context.DefineVariables({"open=${ga", "gain=7"});
  // Replacing ${open} gives ${ga followed by in}, which is ${gain} and becomes 7 in turn.
  EXPECT_EQ(Substituted(context, "${open}in}"), "7");
}

TEST(FlowVariablesTest, ParameterFileModeRefusesGrammarCharacters) {
  FlowGraphContext context;
  context.DefineVariables({"list=1;2", "plain=12"});
  // The same value passes outside parameter file mode. With the mode on, only inserted values are
  // checked: the semicolon in the surrounding text is accepted.
  EXPECT_EQ(Substituted(context, "${list}"), "1;2");
  EXPECT_EQ(Substituted(context, "x = ${plain};", true), "x = 12;");
  try {
    Substituted(context, "x = ${list};", true);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "Variable list used in parameter file contained one of \";{}. We're trying to protect you from "
                 "yourself.");
  }
}

TEST(FlowVariablesTest, EndlessSubstitutionsAreRefused) {
  struct Case {
    std::vector<std::string> definitions;
    std::string text;
    std::string message;
  };
  std::vector<std::string> doubling;
  // Each level names the next one twice, so d0 would expand to 2^40 copies of 8 characters. No
  // variable refers to itself here, so only a limit on the text size can stop it.
  for (int level = 0; level < 40; ++level) {
    doubling.push_back("d" + std::to_string(level) + "=${d" + std::to_string(level + 1) + "}${d" +
                       std::to_string(level + 1) + "}");
  }
  doubling.push_back("d40=xxxxxxxx");
  const Case cases[] = {
      {{"self=${self}"}, "${self}", "Variable self refers to itself"},
      {{"aa=x${bb}", "bb=${scope.aa}"}, "${aa}", "Variable bb refers to itself"},
      {doubling, "${d0}", "grows the text beyond"},
  };
  for (const auto& c : cases) {
    FlowGraphContext context;
    context.DefineVariables(c.definitions);
    try {
      Substituted(context, c.text);
      FAIL() << c.text;
    } catch (const FlowConfigurationError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}
