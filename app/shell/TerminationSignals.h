#pragma once

namespace Halvex {

class Application;

// SIGHUP, SIGINT and SIGTERM: the first asks the application to exit with 0
// (served on its thread), any later one ends the process at once with 2.
void installTerminationSignalHandler(Application& application);

}  // namespace Halvex
