// The device each thread last said it looks for, and the CORVANE_DEVICE
// words that attach its emulation.
#include "WantedDeviceWords.h"

namespace {

thread_local std::optional<Halvex::Ftdi::WantedDevice> wanted;

}  // namespace

extern "C" void CorvaneFtdiWantDevice(int device) {
  wanted = static_cast<Halvex::Ftdi::WantedDevice>(device);
}

namespace Halvex::FtdiSim {

std::optional<std::string> WordsForWantedDevice() {
  if (!wanted) return std::nullopt;
  switch (*wanted) {
    case Ftdi::WantedDevice::J5ChipOverSpi:
      return "device=j5chip bus=spi scene=walk";
    case Ftdi::WantedDevice::J5ChipOverI2c:
      return "device=j5chip bus=i2c scene=walk";
    case Ftdi::WantedDevice::J5ModuleOverI2c:
      return "device=j5module bus=i2c scene=walk";
    case Ftdi::WantedDevice::J5ModuleOverSpi:
      return "device=j5module bus=spi scene=walk";
    case Ftdi::WantedDevice::Kt40Board:
      return "device=kt40";
  }
  return std::nullopt;
}

}  // namespace Halvex::FtdiSim
