/*
 * Formats the section names ForEachDeviceSection looks up; index 7 gives "DeviceID007".
 */
#include "Nodes/J9/DeviceSections.h"

#include <cstdio>

namespace Halvex::Corvane {

std::string DeviceSectionName(int index) {
  char name[16];
  std::snprintf(name, sizeof(name), "DeviceID%03d", index);
  return name;
}

}  // namespace Halvex::Corvane
