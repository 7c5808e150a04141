// Lumora: the desktop program for the evaluation of Halvex radar sensors.
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Application.h"
#include "ExitCode.h"
#include "PlotTypes.h"
#include "TerminationSignals.h"

namespace {

bool hasArgument(int argc, char** argv, std::initializer_list<const char*> names) {
  for (int i = 1; i < argc; ++i) {
    for (const char* name : names) {
      if (std::strcmp(argv[i], name) == 0) {
        return true;
      }
    }
  }
  return false;
}

bool isSetAndNotEmpty(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// A run without GUI, and the help and version texts, need no display: unless
// a platform is chosen, Qt draws offscreen. A window needs one: without any,
// the user learns how to run without it instead of Qt's advice to reinstall.
bool choosePlatform(int argc, char** argv) {
  if (hasArgument(argc, argv, {"-n", "--no-gui", "-h", "--help", "--help-all", "-v", "--version", "--print-options"})) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
  }
  if (isSetAndNotEmpty("QT_QPA_PLATFORM") || isSetAndNotEmpty("DISPLAY") || isSetAndNotEmpty("WAYLAND_DISPLAY")) {
    return true;
  }
  std::printf("# No display to show the window on (DISPLAY is not set): run without the window with -n.\n");
  std::fflush(stdout);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!choosePlatform(argc, argv)) {
    return Halvex::code(Halvex::ExitCode::GuiLoadFailure);
  }
  QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
  QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
  QQuickWindow::setSceneGraphBackend(QSGRendererInterface::OpenGL);
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  qInstallMessageHandler(Halvex::messageHandler);
  int exitCode = 0;
  {
    Halvex::Application application(argc, argv);
    Halvex::registerPlotTypes();
    Halvex::installTerminationSignalHandler(application);
    exitCode = application.exec();
  }
  return exitCode;
}
