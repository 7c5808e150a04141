// Lumora: the desktop program for the evaluation of Halvex radar sensors.
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdlib>
#include <cstring>

#include "Application.h"
#include "PlotTypes.h"
#include "TerminationSignals.h"

namespace {

// A run without GUI needs no display: unless a platform is chosen, Qt draws offscreen.
void chooseHeadlessPlatform(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 || std::strcmp(argv[i], "--no-gui") == 0) {
      setenv("QT_QPA_PLATFORM", "offscreen", 0);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  chooseHeadlessPlatform(argc, argv);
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
