#pragma once
// Which device a caller is about to look for behind the bridge, told before
// it lists the bridge's devices on the same thread, so that a simulated
// bridge with nothing behind it can say how to attach that device. The
// vendor's libraries do not define the entry point: the call does nothing.

namespace Halvex::Ftdi {

enum class WantedDevice { J5ChipOverSpi, J5ChipOverI2c, J5ModuleOverI2c, J5ModuleOverSpi, Kt40Board };

}  // namespace Halvex::Ftdi

extern "C" void CorvaneFtdiWantDevice(int device) __attribute__((weak));

namespace Halvex::Ftdi {

inline void AnnounceWantedDevice(WantedDevice device) {
  if (CorvaneFtdiWantDevice != nullptr) CorvaneFtdiWantDevice(static_cast<int>(device));
}

}  // namespace Halvex::Ftdi
