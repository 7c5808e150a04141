// The plot items feed on the program's application object: one is built,
// offscreen, with a product of 10 output frames per second chosen.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "Application.h"
#include "PlotTypes.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) {
    return RUN_ALL_TESTS();  // listing needs no application (nor its platform plugin)
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static char program[] = "Lumora";
  static char file[] = "-f";
  static char bundle[] = LUMORA_CLI_BUNDLE;
  static char algorithm[] = "Presence Demo 1.0";
  static char sensor[] = "Endless";
  static char* arguments[] = {program, file, bundle, algorithm, sensor, nullptr};
  int count = 5;
  Halvex::Application application(count, arguments);
  Halvex::registerPlotTypes();
  // The command line is read on the first turns of the event loop; the
  // interface it then asks for is not part of this program.
  for (int turn = 0; turn < 3; ++turn) {
    QCoreApplication::processEvents();
  }
  return RUN_ALL_TESTS();
}
