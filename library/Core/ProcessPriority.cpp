/*
 * Moves the calling process between a raised and the normal nice value, judging success by errno,
 * cleared beforehand.
 */
#include "Core/ProcessPriority.h"

#include <sys/resource.h>

#include <cerrno>

namespace Halvex::Corvane {

namespace {
constexpr int kRaisedNice = -5;
}

bool RaiseProcessPriority() {
  errno = 0;
  setpriority(PRIO_PROCESS, 0, kRaisedNice);
  return errno == 0;
}

void RestoreProcessPriority() {
  errno = 0;
  setpriority(PRIO_PROCESS, 0, 0);
}

}  // namespace Halvex::Corvane
