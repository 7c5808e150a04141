#pragma once
// What the simulated bridge knows of the device its caller looks for.
#include <optional>
#include <string>

#include "ftdi/WantedDevice.h"

namespace Halvex::FtdiSim {

// The CORVANE_DEVICE words that attach the emulation of the device this
// thread last announced, or nothing when it announced none.
std::optional<std::string> WordsForWantedDevice();

}  // namespace Halvex::FtdiSim
