/*
 * Runs an FT4222 bridge as I2C master for one target address. The constructor starts the master,
 * sends two vendor commands in a fixed order and then sets up the GPIO side for a rising edge. A
 * transfer writes first, polls the controller until it is idle and only then reads, so a message
 * that was not acknowledged ends in an exception before the read starts.
 */
#include "ChipInterface/FT4222/Ft4222I2cInterface.h"

#include <stdexcept>

#include "ChipInterface/FT4222/Ft4222Status.h"

namespace Halvex {
namespace {
constexpr UCHAR I2C_MASTER_SET_I2CMTP = 0x52;
constexpr uint8_t kStatusErrors = 0x0E;  // error, address or data not acknowledged
constexpr uint8_t kStatusIdle = 0x20;
constexpr int kStatusCallsPerPoll = 3;
}  // namespace

Ft4222I2cInterface::Ft4222I2cInterface(unsigned long /*busSpeed*/, unsigned char address)
    : Ft4222Interface(BusKind::I2C, TriggerMode::Edge, 0), address(address) {
  CheckFt4222Status(FT4222_I2CMaster_Init(data_handle, 400), "FT4222_I2CMaster_Init(data_handle, 400)");
  // Unlocks the timing register below; the bridge may refuse it harmlessly.
  UCHAR unlock[3] = {0x04, 0xAF, 0x01};
  FT_VendorCmdSet(gpio_->gpio_handle, 0xFF, unlock, sizeof(unlock));
  UCHAR i2cmtp_400[1] = {0x10};
  CheckFtStatus(FT_VendorCmdSet(gpio_->gpio_handle, I2C_MASTER_SET_I2CMTP, i2cmtp_400, sizeof(i2cmtp_400)),
                "FT_VendorCmdSet( gpio_->gpio_handle, I2C_MASTER_SET_I2CMTP, i2cmtp_400, sizeof(i2cmtp_400))");
  SetUpGpio(GPIO_TRIGGER_RISING, "FT4222_SetInterruptTrigger(gpio_->gpio_handle, GPIO_TRIGGER_RISING)");
}

void Ft4222I2cInterface::Transfer(const uint8_t* write, size_t writeLength, uint8_t* read, size_t readLength) {
  if (write) {
    uint16 sent = 0;
    if (FT4222_I2CMaster_Write(data_handle, address, const_cast<uint8*>(write), static_cast<uint16>(writeLength),
                               &sent) != FT4222_OK)
      throw std::runtime_error("Error writing data over FT4222");
    // A successful write call does not yet mean the target acknowledged; the controller status
    // polled here tells that.
    WaitUntilIdle();
  }
  if (read) {
    uint16 received = 0;
    if (FT4222_I2CMaster_Read(data_handle, address, read, static_cast<uint16>(readLength), &received) != FT4222_OK)
      throw std::runtime_error("Error reading data from FT4222");
  }
}

void Ft4222I2cInterface::WaitUntilIdle() {
  // Bounded: a controller that never reports idle fails the transfer
  // instead of holding its caller for ever.
  for (unsigned poll = 0; poll < kMaxIdlePolls; ++poll) {
    WaitUs(100);
    uint8 status = 0;
    // Only failed status calls are retried: with a limit of 3, the first two failures each wait
    // 100 us and the third throws. The count starts afresh with every poll.
    for (int call = 1; FT4222_I2CMaster_GetStatus(data_handle, &status) != FT4222_OK; ++call) {
      if (call == kStatusCallsPerPoll) throw std::runtime_error("Error reading status from FT4222");
      WaitUs(100);
    }
    // Errors are tested before idle because both can be set at once: 0x22 has the idle bit and an
    // error bit, and must throw instead of returning as success.
    if (status & kStatusErrors) throw std::runtime_error("The J5 did not acknowledge the message as expected");
    if (status & kStatusIdle) return;
  }
  throw std::runtime_error("Error reading status from FT4222");
}

}  // namespace Halvex
