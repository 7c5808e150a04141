// Parsing of "algorithm.json": what is accepted, what is skipped and warned.
#include <QJsonDocument>
#include <QSysInfo>

#include <gtest/gtest.h>

#include "AlgorithmLoader.h"
#include "MessageLog.h"

namespace Halvex {
namespace {

using Testing::MessageLog;

// The definitions are handed over as bytes, so no such resource needs to exist. The path only
// turns up in the warnings.
const QString kPath = QStringLiteral(":/p/algorithm.json");

// A definition around one sensor object (or the given "sensors" text).
QByteArray product(const QString& topLevel, const QString& sensors = QStringLiteral(R"([{"name":"S","description":"s"}])")) {
  // The extra text is placed right before "sensors", so it has to be empty or end with a comma.
  // Both values go in with one arg call, which does not look for place markers inside the inserted
  // text.
  return QString(R"({"name":"P","description":"d",%1 "sensors":%2})").arg(topLevel, sensors).toUtf8();
}

// The result and the warnings are separate: a definition can be accepted and still warn about the
// parts that were skipped.
struct DefinitionCase {
  const char* what;
  QByteArray json;
  bool accepted;
  QStringList warnings;  // in order; a text ending in "*" matches by its beginning
};

void expectWarnings(const QStringList& logged, const QStringList& expected) {
  // Stops here when the counts differ, as the loop would otherwise index past the end of the
  // shorter list.
  ASSERT_EQ(logged.size(), expected.size()) << logged.join(" | ").toStdString();
  for (int i = 0; i < expected.size(); ++i) {
    if (expected[i].endsWith('*')) {
      // Cuts off the star and compares the beginning. This serves the JSON error, whose ending is
      // worded by Qt.
      EXPECT_TRUE(logged[i].startsWith(expected[i].chopped(1))) << logged[i].toStdString();
    } else {
      EXPECT_EQ(logged[i], expected[i]);
    }
  }
}

// A bad part is dropped with its own warning, and the product falls only if something it needs is
// then missing. With two invalid sensors the log has one warning for each, one for the empty list
// and one for the rejected file.
TEST(Definition, AcceptsAndRejectsWithTheWarningsOfEachCase) {
  // Comes last for each definition that parses as JSON but is refused. Text that is not JSON gives
  // the parser's warning alone.
  const QString rejected = QStringLiteral("Couldn't load algorithm from :/p/algorithm.json");
  // A bad timeout range warns but does not cost the product. From 0 to 10 half the range is 5, so
  // a step of 6 is invalid. A step of 0.5 passes with start 0 but not with start 1.
  const std::vector<DefinitionCase> cases = {
      {"complete", product(""), true, {}},
      {"not JSON", "{\"name\": ", false, {"Couldn't parser json data from :/p/algorithm.json: *"}},
      {"top level not an object", "[1, 2]", false, {"Ignoring Product with empty name", rejected}},
      {"no name", R"({"description":"d","sensors":[{"name":"S","description":"s"}]})", false,
       {"Ignoring Product with empty name", rejected}},
      {"name of the wrong type", R"({"name":5,"description":"d","sensors":[{"name":"S","description":"s"}]})", false,
       {"Type doesn't match for key name", "Ignoring Product with empty name", rejected}},
      {"empty description", R"({"name":"P","description":"","sensors":[{"name":"S","description":"s"}]})", false,
       {"Ignoring Product with empty description", rejected}},
      {"every sensor invalid", product("", R"([{"description":"s"},{"name":"S"}])"), false,
       {"Ignoring sensor with empty name", "Ignoring sensor with empty description",
        "Ignoring Product with empty sensor list", rejected}},
      {"sensors not an array", product("", R"({"name":"S"})"), false,
       {"Type doesn't match for key sensors", "Ignoring Product with empty sensor list", rejected}},
      {"flag given as text", product("", R"([{"name":"S","description":"s","default":"true"}])"), true,
       {"Type doesn't match for key default"}},
      {"output page not the program's", product(R"("output":"../../evil",)"), true,
       {"Unsupported output ../../evil, showing J5-ZEV"}},
      {"range from 0 with a half step", product(R"("timeoutRangeSeconds":{"start":0,"end":10,"increments":0.5},)"),
       true, {}},
      {"range from 1 with a half step", product(R"("timeoutRangeSeconds":{"start":1,"end":10,"default":1,"increments":0.5},)"),
       true, {"Timeout range is invalid: start 1, end 10, default 1, incriment: 0.5"}},
      {"step beyond half the range", product(R"("timeoutRangeSeconds":{"start":0,"end":10,"increments":6},)"), true,
       {"Timeout range is invalid: start 0, end 10, default 0, incriment: 6"}},
      {"default outside the range", product(R"("timeoutRangeSeconds":{"start":5,"end":10,"default":20,"increments":1},)"),
       true, {"Timeout range is invalid: start 5, end 10, default 20, incriment: 1"}},
      {"value without parameter file",
       product("", R"([{"name":"S","description":"s","options":[{"name":"o","values":[{"name":"v"}]}]}])"), true,
       {"Ignoring option with empty parb", "Invalid option, name and parb must be provided"}},
      {"option without description with two values",
       product("", R"([{"name":"S","description":"s","options":[{"name":"o","values":[{"name":"a","parb":"a"},{"name":"b","parb":"b"}]}]}])"),
       true, {"Ignoring parameter with description and more than 1 value"}},
      {"platform list with a number",
       product("", QString(R"([{"name":"S","description":"s","options":[{"name":"o","platforms":["%1",3],"values":[{"name":"a","parb":"a"}]}]}])")
                       .arg(QSysInfo::productType())),
       true, {"Type doesn't match for key platforms, expected string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new log for each case, in place before the parser runs, so the list holds this case's
    // warnings and no others.
    MessageLog log;
    const auto algorithm = parseAlgorithm("p", c.json, kPath);
    EXPECT_EQ(algorithm.has_value(), c.accepted);
    expectWarnings(log.warnings(), c.warnings);
  }
}

TEST(Definition, RangeValuesAreHeldToOneDay) {
  // Every value is clamped before the range is checked.
  const auto algorithm = parseAlgorithm(
      "p", product(R"("timeoutRangeSeconds":{"start":-5,"end":1e9,"default":9e5,"increments":3},)"), kPath);
  ASSERT_TRUE(algorithm);
  // A day has 24 * 60 * 60 = 86400 seconds. The start of -5 rises to 0, while the end of 1e9 and
  // the default of 9e5 both drop to 86400; the step of 3 is within bounds and stays.
  const TimeoutRange& range = algorithm->info().timeoutRangeSeconds;
  EXPECT_EQ(range.start, 0.0);
  EXPECT_EQ(range.end, 86400.0);
  EXPECT_EQ(range.defaultValue, 86400.0);
  EXPECT_EQ(range.increments, 3.0);
}

// A version of three numbers loses the last one, so 1.2.3 and 1.2.4 would both give "P 1.2" and
// count as one product for the loader. Any other text is added whole, and without a version the
// separating space remains.
TEST(Definition, NameIsDecoratedWithTheVersion) {
  const std::vector<std::pair<QString, QString>> cases = {
      {R"("algorithmVersion":"1.2.3",)", "P 1.2"},
      {R"("algorithmVersion":"10-20-30",)", "P 10.20"},  // the dots of the pattern match any character
      {R"("algorithmVersion":"1.2.3-rc1",)", "P 1.2.3-rc1"},
      {R"("algorithmVersion":"beta",)", "P beta"},
      {"", "P "},
  };
  for (const auto& [version, name] : cases) {
    const auto algorithm = parseAlgorithm("p", product(version), kPath);
    ASSERT_TRUE(algorithm);
    EXPECT_EQ(algorithm->info().name, name);
  }
}

// A missing value becomes 10. Others are held between 1 and 1000: 25 stays, 0 becomes 1 and 1e12
// becomes 1000.
TEST(Definition, OutputFrequencyIsHeldToWhatThePlotsCanShow) {
  const std::vector<std::pair<QString, double>> cases = {
      {"", 10.0}, {R"("outputFrequency":25,)", 25.0}, {R"("outputFrequency":0,)", 1.0}, {R"("outputFrequency":1e12,)", 1000.0}};
  for (const auto& [frequency, expected] : cases) {
    const auto algorithm = parseAlgorithm("p", product(frequency), kPath);
    ASSERT_TRUE(algorithm);
    EXPECT_EQ(algorithm->info().outputFrequency, expected) << frequency.toStdString();
  }
}

// A second sensor of the same name replaces the first without a word. A repeated option or value
// is dropped with a warning, so "fast" keeps the file f1.
TEST(Definition, DuplicatesKeepTheFirstOptionAndValueButTheLastSensor) {
  MessageLog log;
  const auto algorithm = parseAlgorithm("p", product("", R"([
      {"name":"S","description":"first"},
      {"name":"S","description":"second","options":[
        {"name":"mode","description":"m","values":[{"name":"fast","parb":"f1"},{"name":"fast","parb":"f2"},{"name":"slow","parb":"s"}]},
        {"name":"mode","description":"again","values":[{"name":"x","parb":"x"}]}]}])"),
                                        kPath);
  ASSERT_TRUE(algorithm);
  const auto sensor = algorithm->sensor("S");
  ASSERT_TRUE(sensor);
  EXPECT_EQ(sensor->info().description, "second");
  const auto mode = sensor->parameter("mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->info().description, "m");
  EXPECT_EQ(mode->value("fast")->info().parb, "f1");
  // The value's warning comes first because the values of the first "mode" are read before the
  // second "mode" is reached.
  EXPECT_EQ(log.warnings(), QStringList({"Ignore duplicated option:  fast", "Ignore duplicated parameter:  mode"}));
}

// Names are listed in alphabetical order, so the index is what preserves the order of the file.
// Skipped entries use up no number: between B and A one option has no name and one is for another
// system, yet A gets 1. In the same way y follows z directly.
TEST(Definition, IndicesKeepFileOrderOfAcceptedEntriesOnly) {
  const auto algorithm = parseAlgorithm("p", product("", R"([{"name":"S","description":"s","options":[
      {"name":"B","description":"b","values":[{"name":"z","parb":"z"},{"name":"novalue"},{"name":"y","parb":"y"}]},
      {"description":"nameless","values":[{"name":"v","parb":"v"}]},
      {"name":"other os","platforms":["no-such-os"],"values":[{"name":"v","parb":"v"}]},
      {"name":"A","values":[{"name":"v","parb":"v"}]}]}])"),
                                        kPath);
  ASSERT_TRUE(algorithm);
  const SensorOption sensor = *algorithm->sensor("S");
  EXPECT_EQ(sensor.parametersNames(), QStringList({"A", "B"}));
  EXPECT_EQ(sensor.parameter("B")->m_index, 0);
  EXPECT_EQ(sensor.parameter("A")->m_index, 1);
  const ParameterOption b = *sensor.parameter("B");
  EXPECT_EQ(b.valuesNames(), QStringList({"y", "z"}));
  EXPECT_EQ(b.value("z")->m_index, 0);
  EXPECT_EQ(b.value("y")->m_index, 1);
}

// One sensor carries the three kinds of option: "range" with a marked default, "mode" with two
// values and no default, and "connection" with a single value and no description.
TEST(Definition, DefaultsAndHelpTexts) {
  const auto algorithm = parseAlgorithm("p", product(R"("algorithmVersion":"1.2.3",)", R"([
      {"name":"Bench Board","description":"b"},
      {"name":"J5 Module","description":"m","default":true,"options":[
        {"name":"range","description":"r","values":[{"name":"250","parb":"a"},{"name":"400","parb":"b","default":true},{"name":"600 cm","parb":"c"}]},
        {"name":"mode","description":"m","values":[{"name":"fast","parb":"f"},{"name":"slow","parb":"s"}]},
        {"name":"connection","values":[{"name":"FTDI","parb":"ftdi"}]}]}])"),
                                        kPath);
  ASSERT_TRUE(algorithm);
  EXPECT_EQ(algorithm->defaultSensorName(), "J5 Module");
  EXPECT_EQ(algorithm->supportedSensors(), "Supported sensors for \"P 1.2\": \"Bench Board\" \"J5 Module\" (default)");
  EXPECT_EQ(algorithm->maxRange("J5 Module"), 400);  // "600 cm" is not a whole number
  // A sensor without a "range" option has a maximum of 0.
  EXPECT_EQ(algorithm->maxRange("Bench Board"), 0);

  const SensorOption sensor = *algorithm->sensor("J5 Module");
  // There are three options, but "connection" leaves nothing to choose and is not counted.
  EXPECT_EQ(sensor.parametersSize(), 2);
  // "mode" has no default and must be given, while "range" stands in brackets because its default
  // can fill in. The fixed "connection" is left out.
  EXPECT_EQ(sensor.supportedParameters(), "Supported parameters for \"J5 Module\": mode <value> [range <value>]");
  const ParameterOption range = *sensor.parameter("range");
  // Names with a space are quoted, so that they can be told apart in the list.
  EXPECT_EQ(range.supportedValues(), "Supported values for range: 250 400 (default) \"600 cm\"");
  EXPECT_EQ(range.defaultValue()->first.info().name, "400");
  // The flag is true for a default marked among several values and false for the single fixed
  // value below.
  EXPECT_TRUE(range.defaultValue()->second);
  const auto fixed = sensor.parameter("connection")->defaultValue();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->first.info().parb, "ftdi");
  EXPECT_FALSE(fixed->second);
  // With several values and none marked there is no default, not even the first one.
  EXPECT_FALSE(sensor.parameter("mode")->defaultValue());

  // A lone sensor is the default without being marked. The product's name is quoted because it
  // ends in a space.
  const auto single = parseAlgorithm("p", product(""), kPath);
  EXPECT_EQ(single->defaultSensorName(), "S");
  EXPECT_EQ(single->supportedSensors(), "Supported sensors for \"P \": S (default)");
}

}  // namespace
}  // namespace Halvex
