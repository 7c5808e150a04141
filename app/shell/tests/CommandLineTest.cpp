// The program run as a subprocess: argument lists against exit codes and
// output lines, runs without GUI, termination signals.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "FrameSemantics.h"
#include "MessageLog.h"
#include "TestFrames.h"

namespace Halvex {
namespace {

// Limit for a single wait on the subprocess, so that a hung run fails its test instead of blocking
// it.
constexpr int kRunTimeoutMs = 60000;

// What one finished run left behind, with empty output lines already removed.
struct Outcome {
  // -1 stands for a run ended by a crash or an unhandled signal; the codes expected in this suite
  // are 0 to 6.
  int exitCode = -1;
  QStringList lines;  // standard output
  QString errors;
};

// One row of a table for runCases. `what` names the row in failure messages, and an empty list of
// lines means that only the exit code is checked.
struct CliCase {
  const char* what;
  QStringList arguments;
  int exitCode;
  QStringList expectedLines;  // each must be a line of the output, in this order
};

// Other lines may stand between the expected ones. `from` moves past each match, so a line
// expected twice has to appear twice.
void expectLinesInOrder(const QStringList& lines, const QStringList& expected) {
  int from = 0;
  for (const QString& line : expected) {
    const int at = lines.indexOf(line, from);
    EXPECT_GE(at, 0) << "missing: " << line.toStdString() << "\nin:\n" << lines.join('\n').toStdString();
    // After a missing line the search goes on from the same place, so one gap doesn't make the
    // later lines fail as well.
    from = at < 0 ? from : at + 1;
  }
}

// Each test gets a fresh temporary folder, which serves the program as working folder and holds
// its data home, and one QProcess that its runs use in turn. A launch has to be finished before
// the next one, since a QProcess runs one program at a time.
class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    // Three presence records, as the recording's frames; element 1 is the
    // range in centimetres (1.23 m first).
    QFile recording(folder.filePath("presence.rec"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    // Element 0 comes back as the printed state and element 1 as the printed distance. The
    // negative distance shows whether the sign survives.
    const std::vector<std::vector<int32_t>> records = {{1, 123, 0, 7, 0}, {0, -3, 0, 0, 0}, {1, 7, 0, 9, 0}};
    for (size_t i = 0; i < records.size(); ++i) {
      // The last argument comes back as the printed timestamp: 1700000000001 for the first record,
      // then one more for each that follows.
      const auto frame = Testing::buildFrame(
          {{Semantics::SIGNAL_SEMANTIC_HUMAN_PRESENCE, {{Semantics::ARRAY_SEMANTIC_HUMAN_PRESENCE, records[i]}}}},
          static_cast<uint32_t>(40 + i), 1700000000001 + i);
      recording.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    }
  }

  // `environment` changes what the run sees on top of an offscreen platform and no bridge.
  QProcess* launch(const QStringList& arguments, const std::function<void(QProcessEnvironment&)>& change = {}) {
    // The demo's Recording sensor plays its file from the working folder, so the run has to start
    // where SetUp wrote presence.rec.
    process.setWorkingDirectory(folder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("CORVANE_DEVICE");  // no bridge
    // The change comes after the platform and bridge defaults, so a test can set CORVANE_DEVICE or
    // take the platform away. The data folder and the sanitizer options are set later, and the
    // change can't override them.
    if (change) {
      change(environment);
    }
    environment.insert("XDG_DATA_HOME", folder.filePath("data"));
    // Qt's offscreen platform keeps its screen objects to the end of the
    // process; the program's own objects are leak-checked in process.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process.setProcessEnvironment(environment);
    process.start(LUMORA_PROGRAM, arguments);
    // EXPECT and not ASSERT, as a fatal assertion can only return from a void function.
    EXPECT_TRUE(process.waitForStarted());
    return &process;
  }

  // Collects what is still buffered: output that a test has read while the program ran doesn't
  // appear in the outcome.
  Outcome finish() {
    EXPECT_TRUE(process.waitForFinished(kRunTimeoutMs));
    Outcome outcome;
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    outcome.errors = QString::fromUtf8(process.readAllStandardError());
    return outcome;
  }

  Outcome run(const QStringList& arguments, const std::function<void(QProcessEnvironment&)>& change = {}) {
    launch(arguments, change);
    return finish();
  }

  // Runs each argument list and checks its exit code and output lines.
  void runCases(const std::vector<CliCase>& cases) {
    // The checks are non-fatal, so one failing case doesn't hide the results of those after it.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const Outcome outcome = run(c.arguments);
      EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.lines.join('\n').toStdString() << outcome.errors.toStdString();
      expectLinesInOrder(outcome.lines, c.expectedLines);
    }
  }

  // Declared before the process and therefore destroyed after it: the QProcess destructor kills a
  // program that is still running before its working folder is removed.
  QTemporaryDir folder;
  QProcess process;
  const QString bundle = LUMORA_CLI_BUNDLE;
  const QString demo = "Presence Demo 1.0";
};

TEST_F(CommandLineTest, HelpAtEveryLevelAndTheListOfChoices) {
  // Help texts, --print-options and --version end with 0.
  const QString f = bundle;
  // Expected lines are matched whole, so wording, spacing and the leading "# " all count. Help
  // describes the last level given, and the sensor case shows that -h may also stand first. In the
  // lines of --print-options the range stands first and changes slowest, because later options
  // lead the line.
  runCases({
      {"algorithm help", {"-f", f, demo, "-h"}, 0,
       {"# Presence Demo 1.0: Recorded presence",
        "# Supported sensors for \"Presence Demo 1.0\": Bridge Broken Endless Recording (default)",
        "# Type Presence Demo 1.0 <sensor_name> -h/--help to get sensor specific options."}},
      {"sensor help, -h first", {"-h", "-f", f, demo, "Recording"}, 0,
       {"# Recording: A recording played from the working folder",
        "# Supported parameters for Recording: mode <value> [range <value>]",
        "# Type Presence Demo 1.0 Recording <parameter> -h/--help to get parameter options."}},
      {"parameter help", {"-f", f, demo, "Recording", "mode", "--help"}, 0,
       {"# mode: Detection mode", "# Supported values for mode: fast slow",
        "# Type Presence Demo 1.0 Recording mode <parameter_option> -h/--help to get options details."}},
      {"value help", {"-f", f, demo, "Recording", "mode", "fast", "-h"}, 0, {"# fast: Quick reaction"}},
      {"value help without description", {"-f", f, demo, "Recording", "mode", "slow", "-h"}, 0,
       {"# slow: no descripion"}},
      {"print options", {"-f", f, "--print-options"}, 0,
       {"# \"Presence Demo 1.0\" Recording   range 250  mode fast", "# \"Presence Demo 1.0\" Recording   range 250  mode slow",
        "# \"Presence Demo 1.0\" Recording   range 400  mode fast", "# \"Presence Demo 1.0\" Recording   range 400  mode slow"}},
      {"version", {"--version"}, 0, {"Halvex Lumora 2.3.1+g069fd8f"}},
  });
}

TEST_F(CommandLineTest, WrongChoicesEndWithThree) {
  // Positional choices that the definitions do not allow.
  const QString f = bundle;
  // Without a sensor the demo falls back to Recording, its default in the help, and then stops at
  // the open mode; "Other beta" has no default and stops at the sensor. In the case with four
  // pairs the last one repeats mode and is refused as an unknown parameter.
  runCases({
      {"unknown algorithm", {"-f", f, "Nope"}, 3,
       {"# Unknown algorithm: Nope, Supported algorithms:", "# \"Other beta\"", "# \"Presence Demo 1.0\""}},
      {"no default sensor", {"-f", f, "Other beta"}, 3,
       {"# Sensor must be specified. Supported sensors for \"Other beta\": \"A 1\" B"}},
      {"unknown sensor", {"-f", f, demo, "Toaster"}, 3, {"# Uknown sensor Toaster"}},
      {"parameter without value", {"-f", f, demo, "Recording", "mode"}, 3,
       {"# Parameter value must be specified for mode.", "# Supported values for mode: fast slow"}},
      {"unknown parameter", {"-f", f, demo, "Recording", "speed", "fast"}, 3,
       {"# Unknown parameter: speed.", "# Supported parameters for Recording: mode <value> [range <value>]"}},
      {"unknown value", {"-f", f, demo, "Recording", "mode", "medium"}, 3,
       {"# Unknown parameter value: medium.", "# Supported values for mode: fast slow"}},
      {"more pairs than options",
       {"-f", f, demo, "Recording", "mode", "fast", "range", "400", "connection", "Recording", "mode", "slow"}, 3,
       {"# Unknown parameter: mode."}},
      {"option left open", {"-n", "-s", "-f", f, demo}, 3,
       {"# Value for mode is not be specified.", "# Supported values for mode: fast slow"}},
      {"nothing chosen without GUI", {"-n", "-s", "-f", f}, 3, {"# Not all mandatory parameters have been provided"}},
  });
}

// Limits are probed from just outside: timeouts of 1 and 61 against a range of 2 to 60 seconds. A
// running time of 2147484 seconds is 2147484000 ms, more than the 2147483647 that an int timer
// interval holds, while 2147483 seconds would fit.
TEST_F(CommandLineTest, OptionValuesAndRunFailuresEndWithTheirCodes) {
  // Option values, the bridge, the selection's files, the interface and Qt's own errors.
  const QString f = bundle;
  // Wrong arguments end with 3, a missing bridge with 5 and a parameter file that can't be loaded
  // with 6. The last two cases end with 1 and leave their output unchecked.
  runCases({
      {"log level 0", {"-l", "0"}, 3, {"# Wrong log level: 0"}},
      {"log level 8", {"-l", "8", "-f", f}, 3, {"# Wrong log level: 8"}},
      {"log level not a number", {"--loglevel", "x"}, 3, {"# Wrong log level: x"}},
      {"no output without GUI", {"-n", "-f", f, demo, "Recording", "mode", "fast"}, 3,
       {"# At least one output should be enabled: GUI, standart output or named pipe (fifo)"}},
      {"timeout not a number", {"-f", f, "-t", "soon", demo, "Recording", "mode", "fast"}, 3, {"# Invalid value for presence timeout: soon"}},
      {"timeout without algorithm", {"-f", f, "-t", "5"}, 3, {"# Algortithm name must be specified for timeout"}},
      {"timeout below the range", {"-f", f, "-t", "1", demo, "Recording", "mode", "fast"}, 3,
       {"# Presence timeout can't be less than 2 seconds. Provided value: 1"}},
      {"timeout above the range", {"-f", f, "-t", "61", demo, "Recording", "mode", "fast"}, 3,
       {"# Presence timeout can't be more than 60 seconds. Provided value: 61"}},
      {"running time 0", {"-n", "-s", "-f", f, "--stop-after", "0", demo, "Endless"}, 3, {"# Bad value for running time"}},
      {"running time not a number", {"-n", "-s", "-f", f, "--stop-after", "x", demo, "Endless"}, 3,
       {"# Bad value for running time"}},
      {"running time beyond the timer", {"-n", "-s", "-f", f, "--stop-after", "2147484", demo, "Endless"}, 3,
       {"# Bad value for running time"}},
      {"no bridge", {"-n", "-s", "-f", f, demo, "Bridge"}, 5,
       {"# Can't find FTDI USB dongle.", "# Make sure the module is properly connected and FTDI drivers installed."}},
      {"missing parameter file", {"-n", "-s", "-f", f, demo, "Broken"}, 6,
       {"# Couldn't load :/demo/missing.parb parb file"}},
      // The offscreen platform has no OpenGL for the window's scene graph.
      {"interface without OpenGL", {"-f", f}, 1, {}},
      {"unknown option", {"--colour"}, 1, {}},
  });
}

// What a newcomer meets first: a missing bridge variable, a misspelt
// emulator word, a missing bundle, no display.
TEST_F(CommandLineTest, FirstMessagesNameWhatIsMissing) {
  // Shared by the next two runs, so that only the environment differs between them.
  const QStringList bridgeRun = {"-n", "-s", "-f", bundle, demo, "Bridge"};
  const Outcome unset = run(bridgeRun);
  // An unset and a misspelt variable both end with 5; the text on standard error is what tells
  // them apart.
  EXPECT_EQ(unset.exitCode, 5);
  expectLinesInOrder(unset.lines, {"# Can't find FTDI USB dongle."});
  EXPECT_TRUE(unset.errors.contains("CORVANE_DEVICE is not set")) << unset.errors.toStdString();

  const Outcome misspelt = run(bridgeRun, [](QProcessEnvironment& environment) {
    environment.insert("CORVANE_DEVICE", "device=j5module bus=i2c scene=wlak");
  });
  EXPECT_EQ(misspelt.exitCode, 5);
  EXPECT_TRUE(misspelt.errors.contains("CORVANE_DEVICE: bad value in \"scene=wlak\"")) << misspelt.errors.toStdString();
  EXPECT_FALSE(misspelt.errors.contains("CORVANE_DEVICE is not set"));

  // The relative name is looked up from the run's temporary folder, which holds no such bundle.
  runCases({{"missing bundle", {"-n", "-s", "-f", "nosuch.zev", demo}, 3,
             {"# Couldn't register resources from nosuch.zev", "# The file nosuch.zev does not exist"}}});

  // Taking out QT_QPA_PLATFORM undoes the offscreen default from launch. With both display
  // variables gone as well, Qt has neither X11 nor Wayland to connect to.
  const auto noDisplay = [](QProcessEnvironment& environment) {
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      environment.remove(variable);
    }
  };
  // Version and help need no window and have to answer without a display; only the run that would
  // show one ends with 4.
  EXPECT_EQ(run({"--version"}, noDisplay).lines, QStringList({"Halvex Lumora 2.3.1+g069fd8f"}));
  const Outcome help = run({"-f", bundle, "--help"}, noDisplay);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.lines.join('\n').contains("--stop-after <value>"));
  const Outcome window = run({"-f", bundle}, noDisplay);
  EXPECT_EQ(window.exitCode, 4);
  // The whole list is compared, so nothing else may reach standard output.
  EXPECT_EQ(window.lines,
            QStringList({"# No display to show the window on (DISPLAY is not set): run without the window with -n."}));
}

#ifdef LUMORA_SAMPLES_FOLDER
// Each sample run with CORVANE_DEVICE unset suggests the words of its own
// sensor's emulation, and those words, as given, run it to the end (the
// presence samples printing records; the J9 sample prints none).
TEST_F(CommandLineTest, EachSampleSuggestsTheDeviceThatRunsIt) {
  // One bundle in the samples folder with the algorithm and sensor to choose, the device words its
  // hint has to contain, and whether a run with those words prints records.
  struct Sample {
    const char* bundle;
    const char* product;
    const char* sensor;
    const char* words;
    bool records;
  };
  const Sample samples[] = {
      {"j5module.zev", "J5 Module Presence 1.0", "J5 Module", "device=j5module bus=i2c scene=walk", true},
      {"nodelet.zev", "J5 Nodelet Presence 1.0", "J5 Module", "device=j5module bus=i2c scene=walk", true},
      {"range.zev", "J5 Range Presence 1.0", "J5 Chip", "device=j5chip bus=spi scene=walk", true},
      {"rangedoppler.zev", "J5 Range-Doppler Presence 1.0", "J5 Chip", "device=j5chip bus=spi scene=walk", true},
      {"quiral.zev", "J5 Quiral Presence 1.0", "J5 Chip", "device=j5chip bus=spi scene=walk", true},
      {"j9rangedoppler.zev", "J9 Range-Doppler 1.0", "KT40", "device=kt40", false},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.product);
    const QString bundlePath = QStringLiteral(LUMORA_SAMPLES_FOLDER "/") + sample.bundle;
    // Both runs of a sample use these arguments; --stop-after limits the one that finds a device
    // to 4 seconds.
    const QStringList arguments = {"-n", "-s", "-l", "2", "-f", bundlePath, sample.product, sample.sensor,
                                   "--stop-after", "4"};
    const Outcome unset = run(arguments);
    EXPECT_NE(unset.exitCode, 0);
    const QString hint = QString("CORVANE_DEVICE is not set: the simulated FTDI bridge has no device behind it "
                                 "(e.g. CORVANE_DEVICE=\"%1\")")
                             .arg(sample.words);
    // The count makes sure that the message comes once per run; the next check compares its full
    // wording, with the sample's own words in it.
    EXPECT_EQ(unset.errors.count("CORVANE_DEVICE is not set"), 1) << unset.errors.toStdString();
    EXPECT_TRUE(unset.errors.contains(hint)) << unset.errors.toStdString();

    // The variable gets exactly the words the hint gave, so a hint that names a device the sample
    // can't run on fails here.
    const Outcome followed = run(arguments, [&sample](QProcessEnvironment& environment) {
      environment.insert("CORVANE_DEVICE", sample.words);
    });
    EXPECT_EQ(followed.exitCode, 0) << followed.lines.join('\n').toStdString() << followed.errors.toStdString();
    expectLinesInOrder(followed.lines, {"# Starting Corvane thread", "# Corvane thread finished with exit code: 0"});
    // Once the variable is set, no complaint about it may remain, neither that it is missing nor
    // that a value is bad.
    EXPECT_FALSE(followed.errors.contains("CORVANE_DEVICE")) << followed.errors.toStdString();
    // Record lines start with digits, a semicolon and a tab. Comparing the two flags works in both
    // directions: a record from the J9 sample fails the test just as a lack of records from the
    // others does.
    EXPECT_EQ(!followed.lines.filter(QRegularExpression("^\\d+;\\t")).isEmpty(), sample.records);
  }
}
#endif

TEST_F(CommandLineTest, QtHelpListsTheOptionsAndTheSupportedAlgorithms) {
  const Outcome outcome = run({"-f", bundle, "--help"});
  EXPECT_EQ(outcome.exitCode, 0);
  // Joined into one text, because the checks look for parts that may stand anywhere within a line.
  const QString help = outcome.lines.join('\n');
  EXPECT_TRUE(help.contains("Halvex Lumora shows data from the most reliable human presence sensor in the world!"));
  EXPECT_TRUE(help.contains("--stop-after <value>"));
  EXPECT_TRUE(help.contains("\"Presence Demo 1.0\""));
}

TEST_F(CommandLineTest, RunWithoutGuiPrintsOneRecordPerFrame) {
  // There is no --stop-after here: the run has to end by itself once the recording has been
  // played.
  const Outcome outcome = run({"-n", "-s", "-l", "2", "-f", bundle, demo, "Recording", "mode", "fast"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.lines.join('\n').toStdString();
  // No "# " before records; the distance is divided as a signed number.
  expectLinesInOrder(outcome.lines, {"# timestamp;\tdistance;\tstate", "1700000000001;\t123;\t1;\t",
                                     "1700000000002;\t-3;\t0;\t", "1700000000003;\t7;\t1;\t",
                                     "# Corvane thread finished with exit code: 0"});
  // The range isn't among the arguments, so this line shows that its default of 250 was filled in.
  EXPECT_TRUE(outcome.lines.contains("# Settings: Mode: fast, Range: 250"));
  // The ordered check above tolerates extra lines; this count rules out a repeated or additional
  // record.
  EXPECT_EQ(outcome.lines.filter(QRegularExpression("^1700")).size(), 3);
}

TEST_F(CommandLineTest, StopAfterEndsAStreamingRunAndCleansUp) {
  const QString fifo = folder.filePath("zev.fifo");
  const QString options = folder.filePath("options.json");
  // No program reads the pipe during this run, and it still has to stop on time and end with 0.
  const Outcome outcome = run({"-n", "-p", "--pipe-name", fifo, "--options-path", options, "-l", "2", "--stop-after",
                               "1", "-f", bundle, demo, "Endless"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.lines.join('\n').toStdString();
  // The order matters to readers: the options file is announced before the pipe, so a program that
  // waits for the FIFO can find the options. At the end the runner is stopped first, then the pipe
  // is closed, and its path is removed last.
  expectLinesInOrder(outcome.lines, {"# Writing parameters to " + options, "# Creating named pipe " + fifo,
                                     "# Stopping CorvaneRunner", "# Closing named pipe/fifo",
                                     "# Removing named pipe " + fifo});
  EXPECT_FALSE(QFile::exists(fifo));
  QFile written(options);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // Parsing the file again shows that it is complete JSON, whatever its indentation.
  EXPECT_EQ(QJsonDocument::fromJson(written.readAll()).object().value("algorithm").toString(), demo);
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(options).constData(), &status), 0);
  // The mask drops the file type and keeps the permission bits. Mode 0600 comes from mkstemp, and
  // the rename keeps it.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A path that holds something else is never taken over: the run goes on
// and says, naming the path, that nothing will be streamed.
TEST_F(CommandLineTest, PipePathHoldingAFileStreamsNothingAndSaysSo) {
  // An empty ordinary file takes the path, so the FIFO can't be created there.
  const QString taken = folder.filePath("taken");
  QFile file(taken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const Outcome outcome =
      run({"-n", "-p", "--pipe-name", taken, "-l", "2", "--stop-after", "1", "-f", bundle, demo, "Endless"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.lines.join('\n').toStdString();
  // filter matches parts of lines, so a prefix doesn't matter; the size of 1 asks for a single
  // report.
  EXPECT_EQ(outcome.lines.filter("Couldn't create named pipe " + taken + ": no frames will be streamed").size(), 1)
      << outcome.lines.join('\n').toStdString();
  // Neither the failed creation nor the cleanup at the end of the run may replace or remove the
  // file.
  EXPECT_TRUE(QFileInfo(taken).isFile());
}

TEST_F(CommandLineTest, FirstSignalStopsTheRunSecondEndsAtOnce) {
  const QStringList endless = {"-n", "-s", "-l", "2", "-f", bundle, demo, "Endless"};
  // Two different signals, so that the second cannot merge with a still
  // pending first one.
  const std::vector<std::pair<std::vector<int>, int>> cases = {{{SIGINT}, 0}, {{SIGINT, SIGTERM}, 2}};
  for (const auto& [signals, exitCode] : cases) {
    SCOPED_TRACE(signals.size());
    launch(endless);
    ASSERT_TRUE(process.waitForReadyRead(kRunTimeoutMs));
    // Signals have to wait until the run is under way: before the handlers are installed, SIGINT
    // would end the process by its default action and give -1 instead of 0. Each read empties the
    // buffer, so finish later sees only the rest of the output.
    while (!process.readAllStandardOutput().contains("Starting Corvane thread")) {
      ASSERT_TRUE(process.waitForReadyRead(kRunTimeoutMs));
    }
    // Sent back to back, without waiting for the first one to take effect.
    for (const int signalNumber : signals) {
      ::kill(static_cast<pid_t>(process.processId()), signalNumber);
    }
    // Finishing within the loop frees the process for the next launch.
    EXPECT_EQ(finish().exitCode, exitCode);
  }
}

}  // namespace
}  // namespace Halvex
