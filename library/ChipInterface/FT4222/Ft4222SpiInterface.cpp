/*
 * Exchanges bytes over a single-line FT4222 SPI master with fixed clock settings. Each transfer is
 * one full-duplex exchange built in two member buffers, so one object serves one transfer at a
 * time.
 */
#include "ChipInterface/FT4222/Ft4222SpiInterface.h"

#include <algorithm>
#include <stdexcept>

#include "ChipInterface/FT4222/Ft4222Status.h"

namespace Halvex {

Ft4222SpiInterface::Ft4222SpiInterface(unsigned long /*busSpeed*/, unsigned long instance)
    : Ft4222Interface(BusKind::SPI, TriggerMode::Edge, instance) {
  CheckFt4222Status(FT4222_SetClock(data_handle, SYS_CLK_80), "FT4222_SetClock(data_handle, SYS_CLK_80)");
  CheckFt4222Status(FT4222_SPIMaster_Init(data_handle, SPI_IO_SINGLE, CLK_DIV_16, CLK_IDLE_LOW, CLK_LEADING,
                                          GetSlaveSelectOutputForInstance(instance)),
                    "FT4222_SPIMaster_Init(data_handle, SPI_IO_SINGLE, CLK_DIV_16, CLK_IDLE_LOW, CLK_LEADING, "
                    "GetSlaveSelectOutputForInstance(instance))");
  SetUpGpio(GPIO_TRIGGER_RISING, "FT4222_SetInterruptTrigger(gpio_->gpio_handle, GPIO_TRIGGER_RISING)");
}

void Ft4222SpiInterface::Transfer(const uint8_t* write, size_t writeLength, uint8_t* read, size_t readLength) {
  const size_t total = writeLength + readLength;
  outgoing_.assign(total, 0xFF);
  // Copying the write bytes out first lets `write` and `read` point at the same memory. With a
  // zero length the pointer is not used and may be null.
  if (writeLength) std::copy_n(write, writeLength, outgoing_.begin());
  incoming_.resize(total);
  uint16 transferred = 0;
  // Sizes travel as 16 bits: a total above 65535 cannot match the count.
  if (FT4222_SPIMaster_SingleReadWrite(data_handle, incoming_.data(), outgoing_.data(), static_cast<uint16>(total),
                                       &transferred, true) != FT4222_OK ||
      transferred != total)
    throw std::runtime_error("Error transferring data over FT4222");
  // What came in during the write bytes is skipped: writing 2 and reading 3 exchanges 5 bytes and
  // returns those at offsets 2 to 4.
  if (readLength) std::copy_n(incoming_.begin() + writeLength, readLength, read);
}

}  // namespace Halvex
