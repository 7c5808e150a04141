// The emulated chip as `device=j5chip` selects it: behind the simulated
// bridge, reached through the FT4222 chip interfaces.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ChipInterface/ChipInterface.h"
#include "J5Chip.h"
#include "ftdi/sim/SimulatedBridge.h"

namespace Halvex {
namespace {

using FtdiSim::Bridge;
constexpr auto kFt4222 = ChipInterface::InterfaceType::FT4222;

class J5ChipOnBridge : public ::testing::Test {
 protected:
  // The bridge is one shared object behind Get(), so without this reset a device configured by one
  // test would still be attached in the next.
  void TearDown() override { Bridge::Get().Reset(); }
};

TEST_F(J5ChipOnBridge, AnswersTheSpiLinkTestOncePowered) {
  Bridge::Get().Configure("device=j5chip");
  auto chip = CreateSpiChipInterface<kFt4222>(5000000, 0);  // raises the chip-enable line
  uint8_t reg = 0x01, value = 0;
  chip->Transfer(&reg, 1, &value, 1);
  EXPECT_EQ(value, 0xFF);
  // The 0xFF above proves little by itself, since an idle bus also reads 0xFF. Only the 0x00 from
  // this register shows that a powered chip is driving the line.
  reg = 0x00;
  chip->Transfer(&reg, 1, &value, 1);
  EXPECT_EQ(value, 0x00);
  chip->SetChipEnabled(false);
  chip->Transfer(&reg, 1, &value, 1);
  EXPECT_EQ(value, 0xFF);  // an unpowered chip leaves the bus idle
}

TEST_F(J5ChipOnBridge, AnswersI2cOnlyAtItsAddress) {
  Bridge::Get().Configure("device=j5chip bus=i2c address=0x30");
  const uint8_t ping = 0x00;
  auto chip = CreateI2cChipInterface<kFt4222>(400000, 0x30);
  EXPECT_NO_THROW(chip->Transfer(&ping, 1, nullptr, 0));
  // Release the first interface before creating the second. A plain assignment would build the new
  // one while the old one was still open on the bridge.
  chip.reset();
  chip = CreateI2cChipInterface<kFt4222>(400000, FtdiSim::J5Chip::kDefaultI2cAddress);
  EXPECT_THROW(chip->Transfer(&ping, 1, nullptr, 0), std::runtime_error);
}

TEST_F(J5ChipOnBridge, FaultWordIsCheckedByName) {
  ::testing::internal::CaptureStderr();
  Bridge::Get().Configure("device=j5chip j5fault=nack,bogus");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CORVANE_DEVICE: bad value in \"j5fault=nack,bogus\"\n"
            "CORVANE_DEVICE: no device attached until every word is known and valid\n");
  DWORD listed = 0;
  // One unknown name voids the whole configuration: "nack" is valid here, yet no device is listed.
  ASSERT_EQ(FT_CreateDeviceInfoList(&listed), FT_OK);
  EXPECT_EQ(listed, 0u) << "a bad fault word attaches no chip";
  Bridge::Get().Configure("device=j5chip bus=i2c j5fault=nack");
  EXPECT_TRUE(Bridge::Get().Config().problems.empty());
  // Opening the interface succeeds even though the chip refuses to acknowledge. The fault shows up
  // only in the transfer below.
  auto chip = CreateI2cChipInterface<kFt4222>(400000, FtdiSim::J5Chip::kDefaultI2cAddress);
  const uint8_t ping = 0x00;
  EXPECT_THROW(chip->Transfer(&ping, 1, nullptr, 0), std::runtime_error);
}

}  // namespace
}  // namespace Halvex
