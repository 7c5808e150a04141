// The command line of the program: options, log level, positional choices
// with a help text per level, and the start and timed stop of a run
// without GUI.
#include <QDebug>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Application.h"
#include "PositionalArguments.h"

namespace Halvex {

namespace {

// Each option name is kept once here because it is used twice, in addCLIOptions and in the later
// isSet and value lookups; both must match exactly.
const QString kNoGui = QStringLiteral("no-gui");
const QString kStdout = QStringLiteral("stdout");
const QString kLogLevel = QStringLiteral("loglevel");
const QString kPipe = QStringLiteral("pipe");
const QString kPipeName = QStringLiteral("pipe-name");
const QString kTimeout = QStringLiteral("timeout");
const QString kOptionsPath = QStringLiteral("options-path");
const QString kFile = QStringLiteral("file");
const QString kPrintOptions = QStringLiteral("print-options");
const QString kStopAfter = QStringLiteral("stop-after");

// Uses the fewest digits that still read back as the same number, so 30.0 gives "30" and 0.5 gives
// "0.5".
QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

}  // namespace

// Reads the parser, so the answer is meaningful only once m_parser has parsed the arguments.
bool Application::noGui() const { return m_parser.isSet(kNoGui); }

// Also serves the help texts, which pass ExitCode::Success. std::exit does not unwind the stack,
// so destructors of local objects up the call chain do not run, and callers need no return after
// the call.
void Application::failCLI(const QString& message, ExitCode exitCode) {
  qWarning().noquote() << message;
  std::exit(code(exitCode));
}

// The help texts and default values are built from m_logLevel, m_namedPipeName and m_optionsPath
// as they are now, so this has to run before the command line replaces them. An option with a
// default yields it from value() while isSet() stays false: without -l the level text is "1", and
// without -t the timeout text is "0".
void Application::addCLIOptions() {
  const QString value = tr("value");
  m_parser.addOptions({
      {{QStringLiteral("s"), kStdout},
       tr("Print algorithm output to the standard output.\nAlgorithm output:\ntimestamp; distance; presence;\ntimestamp - "
          "ms since Epoch\ndistance - cm\npresence - [0,1], 0 - 'no presence', 1 - 'presence'\nExample:\n"
          "1634552761952;  738;      1;\nOther log messages are prefixed with '#'")},
      {{QStringLiteral("l"), kLogLevel},
       tr("Log level: [1-7]\n1 - errors and warning only (default),\n2 - info,\n3-7 - debug"),
       value,
       QString::number(m_logLevel)},
      {{QStringLiteral("p"), kPipe},
       tr("Open named pipe/local socket to stream raw Corvane frames. Default name: %1.").arg(m_namedPipeName)},
      {{QStringLiteral("f"), kFile},
       tr("Load algorithm definition from a specified file. If no file is specified .zev files from default "
          "locations would be loaded. Default locations are: %1, %2")
           .arg(rootDirectory(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
       value},
      {kPrintOptions, tr("Print all possible positional arguments")},
      {kPipeName,
       tr("Named pipe/local socket name. If not specified the default name will be used (%1).").arg(m_namedPipeName),
       value,
       m_namedPipeName},
      {kStopAfter,
       tr("If all parameters necessary to start Product have been provided stop application after X seconds."),
       value},
      {kOptionsPath,
       tr("Full path to a file where start options will be saved if pipe/socket is open. If not specified the default "
          "name will be used (%1).")
           .arg(m_optionsPath),
       value,
       m_optionsPath},
      {{QStringLiteral("n"), kNoGui}, tr("Do not show GUI. Algorithm, sensor and parameters must be specified.")},
      {{QStringLiteral("t"), kTimeout},
       tr("Detection timeout in seconds. Default, min and max values depend on an algorithm. Affects GUI only."),
       value,
       QStringLiteral("0")},
  });
  m_parser.setApplicationDescription(
      tr("%1 shows data from the most reliable human presence sensor in the world!").arg(applicationName()));
  // Both options take effect in process(), which prints and ends the program; parse() only records
  // them.
  m_parser.addVersionOption();
  m_parser.addHelpOption();
}

// Accepts whole decimal numbers from 1 to 7; "0", "8", "0x2" or an empty text end the program. The
// message carries its own "# " prefix because it is printed directly and not through Qt's logging.
void Application::parseCLILogLevel() {
  const QString text = m_parser.value(kLogLevel);
  bool isNumber = false;
  const int level = text.toInt(&isNumber, 10);
  if (!isNumber || level < 1 || level > 7) {
    std::printf("# Wrong log level: %s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
    std::exit(code(ExitCode::InvalidArguments));
  }
  // The runner keeps a level of its own, so both have to be set together.
  m_logLevel = level;
  m_runner.setLogLevel(level);
}

// The list of algorithms is taken from m_loader at this moment; definitions loaded later do not
// appear in the help text.
void Application::addCLIPositionalArguments() {
  m_parser.addPositionalArgument(QStringLiteral("<algorithm> [<algorithm's options>]"),
                                 tr("%1\nType <algorithm> -h/--help to see supported sensors.")
                                     .arg(m_loader.supportedAlgorithms()),
                                 QString());
}

// Positional arguments come first because they answer -h for the level the user reached, such as
// "<algorithm> -h". process() would print the general help and exit instead. They are read from
// m_parser, which must therefore have parsed the arguments before this call.
void Application::processCommandLine() {
  processPositionalArgumetns();
  m_parser.process(arguments());
  // Needs no selection, so it comes before the checks for a timeout and for missing choices;
  // positional arguments that were given have already been checked.
  if (m_parser.isSet(kPrintOptions)) {
    forEachPositionalArgument(m_loader.algorithms(), [](const QString& line) { qWarning().noquote() << line; });
    std::exit(code(ExitCode::Success));
  }
  // Has to follow the positional arguments, since the default and the limits belong to the chosen
  // algorithm.
  parseCLITimeout();
  if (m_parser.isSet(kPipeName)) {
    m_namedPipeName = m_parser.value(kPipeName);
  }
  if (m_parser.isSet(kOptionsPath)) {
    m_optionsPath = m_parser.value(kOptionsPath);
  }
  setStreamData(m_parser.isSet(kPipe));
  if (m_parser.isSet(kStdout)) {
    connect(this, &Application::newZevData, this, &Application::logState);
  }
  // With a GUI the window opens at the first choice still missing. The tests run from most to
  // least complete, because a valid selection would also pass the later ones; with nothing chosen
  // the page stays as it was. The return leaves out the automatic start and the timed stop.
  if (!noGui()) {
    if (m_runInfo->isValid()) {
      setStartPage(StartPage::Enum::OutputPage);
    } else if (!m_runInfo->sensor().isEmpty()) {
      setStartPage(StartPage::Enum::OptionsPage);
    } else if (!m_runInfo->algorithm().isEmpty()) {
      setStartPage(StartPage::Enum::SensorPage);
    }
    return;
  }
  if (!m_runInfo->isValid()) {
    failCLI(QStringLiteral("Not all mandatory parameters have been provided"), ExitCode::InvalidArguments);
  }
  if (!m_parser.isSet(kPipe) && !m_parser.isSet(kStdout)) {
    failCLI(QStringLiteral("At least one output should be enabled: GUI, standart output or named pipe (fifo)"),
            ExitCode::InvalidArguments);
  }
  // A zero delay postpones the start until the event loop runs, after command line processing has
  // finished.
  QTimer::singleShot(0, this, &Application::start);
  if (m_parser.isSet(kStopAfter)) {
    armStopAfter();
  }
}

// The time counts from this call and not from the moment the run has started, so starting up uses
// part of it.
void Application::armStopAfter() {
  bool isNumber = false;
  const uint seconds = m_parser.value(kStopAfter).toUInt(&isNumber, 10);
  // The delay is held in milliseconds by a signed 32-bit timer.
  if (!isNumber || seconds == 0 || seconds > INT_MAX / 1000) {
    failCLI(QStringLiteral("Bad value for running time"), ExitCode::InvalidArguments);
  }
  // At most 2147483 seconds pass the check, giving 2147483000 ms, which is still below INT_MAX;
  // one second more would overflow.
  const int delay = static_cast<int>(seconds) * 1000;
  // A coarse timer may be off by 5 percent, which is 3 s for a run of 60 s. Only a delay of 1 s
  // falls below the bound and gets the precise timer.
  QTimer::singleShot(delay, delay < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer, this, &Application::stopAfterElapsed);
}

// Takes whole seconds only: "-1" and "2.5" are refused. Both limits are inclusive, so with limits
// of 5 and 30 the values 5 and 30 pass while 4 and 31 end the program.
void Application::parseCLITimeout() {
  const QString text = m_parser.value(kTimeout);
  bool isNumber = false;
  const uint timeout = text.toUInt(&isNumber, 10);
  if (!isNumber) {
    failCLI(QString("Invalid value for presence timeout: %1").arg(text), ExitCode::InvalidArguments);
  }
  // Zero is what value() returns when the option is absent, so this case has to come before the
  // demand for an algorithm; otherwise a plain start without arguments would fail.
  if (timeout == 0) {
    m_runInfo->setTimeout(m_runInfo->timeoutDefaultValue());
    return;
  }
  if (m_runInfo->algorithm().isEmpty()) {
    failCLI(QStringLiteral("Algortithm name must be specified for timeout"), ExitCode::InvalidArguments);
  }
  if (timeout < m_runInfo->timeoutStart()) {
    failCLI(QString("Presence timeout can't be less than %1 seconds. Provided value: %2")
                .arg(shortest(m_runInfo->timeoutStart()), text),
            ExitCode::InvalidArguments);
  }
  if (timeout > m_runInfo->timeoutEnd()) {
    failCLI(QString("Presence timeout can't be more than %1 seconds. Provided value: %2")
                .arg(shortest(m_runInfo->timeoutEnd()), text),
            ExitCode::InvalidArguments);
  }
  m_runInfo->setTimeout(timeout);
}

// Consumes the list from the front: algorithm, sensor, then pairs of parameter and value. When -h
// is given and the list has just run empty, the user asked about the last name taken, so each
// level tests for that before it complains about a missing next argument.
void Application::processPositionalArgumetns() {
  QStringList list = m_parser.positionalArguments();
  if (list.isEmpty()) {
    return;
  }
  // A separate parser that knows only the help option. parse() does not exit, and its failure on
  // options unknown to it, such as --pipe, is ignored because only the help flag matters here.
  m_helpParser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QString()));
  m_helpParser.parse(arguments());
  const bool help = m_helpParser.isSet(QStringLiteral("help"));
  const ExitCode invalid = ExitCode::InvalidArguments;

  const QString algorithmName = list.takeFirst();
  if (!m_runInfo->setAlgorithm(algorithmName)) {
    std::exit(code(invalid));
  }
  // Looked up under the name m_runInfo holds after setAlgorithm, not under the typed text.
  const AlgorithmOption algorithm = m_loader.algorithmOption(m_runInfo->algorithm()).value_or(AlgorithmOption());
  const QString sensors = algorithm.supportedSensors();
  if (help && list.isEmpty()) {
    failCLI(QString("%1: %2\n%3\nType %1 <sensor_name> -h/--help to get sensor specific options.")
                .arg(algorithmName, algorithm.info().description, sensors),
            ExitCode::Success);
  }

  // An omitted sensor falls back to the algorithm's default, and only an algorithm without one
  // makes the argument mandatory. The list is empty in that case, so the parameter loop below is
  // skipped.
  const QString sensorName = list.isEmpty() ? algorithm.defaultSensorName() : list.takeFirst();
  if (sensorName.isEmpty()) {
    failCLI(QString("Sensor must be specified. %1").arg(sensors), invalid);
  }
  if (!m_runInfo->setSensor(sensorName)) {
    std::exit(code(invalid));
  }
  const SensorOption sensor = algorithm.sensor(sensorName).value_or(SensorOption());
  const QString parameters = sensor.supportedParameters();
  if (help && list.isEmpty()) {
    failCLI(QString("%1: %2\n%3\nType %4 %1 <parameter> -h/--help to get parameter options.")
                .arg(sensorName, sensor.info().description, parameters, algorithmName),
            ExitCode::Success);
  }

  // Reads at most as many pairs as the sensor has options, and a repeated parameter uses up a pair
  // too. With two options, "a 1 b 2 c" leaves "c", which is reported after the loop.
  for (int pairs = 0; pairs < sensor.m_options.size() && !list.isEmpty(); ++pairs) {
    const QString parameterName = list.takeFirst();
    const auto parameter = sensor.parameter(parameterName);
    if (!parameter) {
      failCLI(QString("Unknown parameter: %1.\n%2").arg(parameterName, parameters), invalid);
    }
    const QString values = parameter->supportedValues();
    if (help && list.isEmpty()) {
      failCLI(QString("%1: %2\n%3\nType %4 %5 %1 <parameter_option> -h/--help to get options details.")
                  .arg(parameterName, parameter->info().description, values, algorithmName, sensorName),
              ExitCode::Success);
    }
    if (list.isEmpty()) {
      failCLI(QString("Parameter value must be specified for %1.\n%2").arg(parameterName, values), invalid);
    }
    const QString valueName = list.takeFirst();
    const auto value = parameter->value(valueName);
    if (!value) {
      failCLI(QString("Unknown parameter value: %1.\n%2").arg(valueName, values), invalid);
    }
    if (help && list.isEmpty()) {
      const QString description = value->info().description;
      failCLI(QString("%1: %2\n").arg(valueName, description.isEmpty() ? QStringLiteral("no descripion") : description),
              ExitCode::Success);
    }
    // Reached only when both names were found in the definition and no help was asked for this
    // value.
    m_runInfo->setOptionValue(parameterName, valueName, value->info().parb, parameter->m_index, true);
  }
  if (!list.isEmpty()) {
    failCLI(QString("Unknown parameter: %1.\n%2").arg(list.first(), parameters), invalid);
  }
  // Comes last, when all pairs from the command line have been stored.
  if (!m_runInfo->checkValuesSet()) {
    std::exit(code(invalid));
  }
}

}  // namespace Halvex
