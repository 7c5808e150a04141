#pragma once
// I2C kind of ChipInterface: data port A as I2C master at 400 kbit/s towards
// one 7-bit target address.
#include "ChipInterface/FT4222/BasicFt4222Interface.h"

namespace Halvex {

class Ft4222I2cInterface : public Ft4222Interface<I2cChipInterface> {
 public:
  // The master always runs at 400 kbit/s, whatever `busSpeed` asks.
  Ft4222I2cInterface(unsigned long busSpeed, unsigned char address);

  void SetBusClockFrequency(BusClockFrequency) override {}
  // Write (then wait for the controller to go idle), then read; a null
  // buffer skips its part. Lengths go to the bridge as their low 16 bits.
  void Transfer(const uint8_t* write, size_t writeLength, uint8_t* read, size_t readLength) override;

  // Idle-status polls after a write before the transfer gives up.
  static constexpr unsigned kMaxIdlePolls = 1000;

 private:
  void WaitUntilIdle();

  uint8_t address;
};

}  // namespace Halvex
