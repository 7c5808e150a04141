// The emulated module's bus side, driven directly through a minimal host:
// damaged messages are dropped without reading past them.
#include <gtest/gtest.h>

#include <vector>

#include "J5ModulePeripheral.h"
#include "tests/StillHost.h"

using namespace Halvex::Emulation;
using Halvex::FtdiSim::I2cAck;
using Halvex::FtdiSim::Testing::StillHost;

namespace {

TEST(J5ModulePeripheralTest, CutOffFirmwareCommandsOverI2cAreDropped) {
  StillHost host;
  J5ModulePeripheral module(J5ModuleOptions{});
  module.Attached(host);
  const uint8_t start[] = {0x03};
  ASSERT_EQ(module.I2cWrite(0x5A, start, sizeof start), I2cAck::Ack);
  EXPECT_TRUE(host.line) << "the firmware runs";

  // Register and settings writes, a mode start and a register read, each
  // shorter than its command.
  const std::vector<std::vector<uint8_t>> damaged = {{0x92}, {0x92, 0x80, 0x1D}, {0x8B}, {0x8B, 0x00}, {0x0E, 1},
                                                      {0x12, 0x80}};
  for (const auto& message : damaged) {
    EXPECT_EQ(module.I2cWrite(0x5A, message.data(), message.size()), I2cAck::Ack) << int(message[0]);
  }
  EXPECT_TRUE(host.tasks.empty()) << "no mode was started";

  const uint8_t pointer[] = {0x01, 0x80, 0x72};
  ASSERT_EQ(module.I2cWrite(0x5A, pointer, sizeof pointer), I2cAck::Ack);
  uint8_t value = 0;
  ASSERT_EQ(module.I2cRead(0x5A, &value, 1), I2cAck::Ack);
  EXPECT_EQ(value, 0xC0) << "the register space is intact";
  module.Detached();
}

// "modirq=noframes": recording frames come without their interrupt, while
// the boot still announces itself and the module answers for each frame.
TEST(J5ModulePeripheralTest, FramesWithoutInterruptsStillAnswer) {
  for (const bool frameInterrupts : {true, false}) {
    SCOPED_TRACE(frameInterrupts);
    StillHost host;
    J5ModuleOptions options;
    options.frameInterruptsOff = !frameInterrupts;
    J5ModulePeripheral module(options);
    module.Attached(host);
    const uint8_t start[] = {0x03};
    ASSERT_EQ(module.I2cWrite(0x5A, start, sizeof start), I2cAck::Ack);
    EXPECT_TRUE(host.line) << "the boot is announced";
    const uint8_t recording[] = {0x0E, 2, 1};  // recording mode, every frame reported
    ASSERT_EQ(module.I2cWrite(0x5A, recording, sizeof recording), I2cAck::Ack);
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(host.tasks.size(), static_cast<size_t>(frame + 1));
      const auto task = host.tasks.back();
      host.line = false;
      task();
      EXPECT_EQ(host.line, frameInterrupts) << frame;
    }

    const uint8_t report[] = {0x0C, 0};
    ASSERT_EQ(module.I2cWrite(0x5A, report, sizeof report), I2cAck::Ack);
    uint8_t bytes[6] = {};
    ASSERT_EQ(module.I2cRead(0x5A, bytes, sizeof bytes), I2cAck::Ack);
    EXPECT_EQ(bytes[2], 1) << "the latest frame is latched and read";
    module.Detached();
  }
}

}  // namespace
