#pragma once
// Plain full-duplex SPI kind of ChipInterface at 80 MHz / 16 = 5 MHz.
#include <vector>

#include "ChipInterface/FT4222/BasicFt4222Interface.h"

namespace Halvex {

class Ft4222SpiInterface : public Ft4222Interface<SpiChipInterface> {
 public:
  // The bus runs at 5 MHz (the 80 MHz system clock over 16), whatever `busSpeed` asks.
  Ft4222SpiInterface(unsigned long busSpeed, unsigned long instance);

  void SetBusClockFrequency(BusClockFrequency) override {}
  // One exchange of writeLength + readLength bytes: the write bytes, then
  // 0xFF while the read bytes come in.
  void Transfer(const uint8_t* write, size_t writeLength, uint8_t* read, size_t readLength) override;

 private:
  // Kept between transfers so that a frame read allocates nothing.
  std::vector<uint8_t> outgoing_;
  std::vector<uint8_t> incoming_;
};

}  // namespace Halvex
