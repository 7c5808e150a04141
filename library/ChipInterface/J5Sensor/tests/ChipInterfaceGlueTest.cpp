// The sensor-module glue: interface creation by interface type, the pending
// interrupt flag and its waits, the interrupt line state and the I2C retry.
#include <chrono>
#include <thread>

#include "J5SensorTestSupport.h"
#include "Nodes/tests/NodeTestSupport.h"
#include "ftdi/sim/RecordingPeripheral.h"

using namespace Halvex;
using namespace Halvex::J5SensorTesting;
using Halvex::Corvane::J5SensorMinimalNode;
using Halvex::Corvane::LogLevel;
using Halvex::Corvane::testing::LogCapture;

namespace {

class ChipInterfaceGlueTest : public SensorLibraryTest {
 protected:
  // The base fixture is set up first; then the bridge gets its layout and the recording module on
  // port A, before any test creates an interface.
  void SetUp() override {
    SensorLibraryTest::SetUp();
    FtdiSim::Bridge::Get().Configure(FtdiSim::BridgeLayout{0, 0, 1});
    FtdiSim::Bridge::Get().Attach(FtdiSim::Port::A, module);
  }
  // A rising edge of the interrupt line, delivered by the bridge's thread.
  static void Edge() {
    // The line is pulled low first, so that raising it is an edge whatever level an earlier step
    // left.
    FtdiSim::Bridge::Get().SetInterruptLine(false);
    FtdiSim::Bridge::Get().SetInterruptLine(true);
  }
  // Edges until the flag is up: an edge that comes while the interrupt
  // thread is not yet waiting goes unnoticed, as on the real bridge.
  static void Interrupt() {
    for (int i = 0; i < 200 && !Pending(); ++i) {
      Edge();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A fatal assertion returns only from this helper; the calling test runs on and fails at its
    // next wait or check too.
    ASSERT_TRUE(Pending());
  }
  static bool Pending() {
    // The flag is raised from another thread, so it is read under the glue's own mutex.
    std::lock_guard<std::mutex> lock(chipinterface_interrupt_mutex);
    return chipinterface_interrupt_pending;
  }
  // Shared with the bridge, so that tests can still queue acknowledgements and replies after it is
  // attached.
  std::shared_ptr<FtdiSim::RecordingPeripheral> module = std::make_shared<FtdiSim::RecordingPeripheral>();
};

TEST_F(ChipInterfaceGlueTest, InterfacesAreBuiltOnlyForTheFt4222Type) {
  // The interface type is static and outlives a single test, so every case sets it before its
  // create call.
  J5SensorMinimalNode::interfaceType_.reset();
  EXPECT_EQ(chipinterface_create_i2c(400000, 0x5A), -1);
  J5SensorMinimalNode::interfaceType_ = ChipInterface::InterfaceType::LinuxNative;
  EXPECT_EQ(chipinterface_create_spi(32000000), -1);
  EXPECT_EQ(chipinterface_instance, nullptr);
  int state = 0;
  EXPECT_EQ(chipinterface_get_interrupt_state(&state), -1) << "no interface";
  EXPECT_EQ(chipinterface_set_chip_enabled(true), -1);

  J5SensorMinimalNode::interfaceType_ = ChipInterface::InterfaceType::FT4222;
  EXPECT_EQ(chipinterface_create_spi(32000000), 0);
  EXPECT_EQ(chipinterface_instance->busKind, ChipInterface::BusKind::SPI);
  EXPECT_EQ(chipinterface_create_i2c(400000, 0x5A), 0) << "replaces the SPI interface";
  EXPECT_EQ(chipinterface_instance->busKind, ChipInterface::BusKind::I2C);
  // The current interface is I2C, yet the SPI delete call releases it: there is one instance,
  // whichever bus it serves.
  EXPECT_EQ(chipinterface_delete_spi(), 0);
  EXPECT_EQ(chipinterface_instance, nullptr);
  EXPECT_EQ(chipinterface_delete_i2c(), 0) << "nothing to delete";
}

TEST_F(ChipInterfaceGlueTest, WaitsTakeOnePendingInterrupt) {
  ASSERT_EQ(chipinterface_create_spi(32000000), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(chipinterface_wait_for_interrupt(0), CHIPINTERFACE_TIMEOUT);
  // A timeout of 0 must poll and return at once; 50 ms leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  Interrupt();
  EXPECT_EQ(chipinterface_wait_for_interrupt(0), 0);
  EXPECT_FALSE(Pending());

  Interrupt();
  Edge();
  // Gives the second edge time to arrive while the flag is still up. If it came after the first
  // wait had taken the flag, it would raise it again and the second wait would succeed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(chipinterface_wait_for_interrupt(10000), 0);
  EXPECT_EQ(chipinterface_wait_for_interrupt(10000), CHIPINTERFACE_TIMEOUT) << "two interrupts, one flag";

  // The 20 ms delay lets the main thread block in the wait first, so the interrupt has to wake it.
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Interrupt();
  });
  EXPECT_EQ(chipinterface_wait_for_interrupt(CHIPINTERFACE_NO_TIMEOUT), 0);
  late.join();

  // The late thread may leave the flag up or down, depending on who saw it first; this call makes
  // sure it is up before the create call.
  Interrupt();
  EXPECT_EQ(chipinterface_create_spi(32000000), 0);
  EXPECT_FALSE(Pending()) << "a create call clears the flag";
}

TEST_F(ChipInterfaceGlueTest, AnInterruptRightAfterTheCreateCallIsTaken) {
  // A module may interrupt as soon as it is powered: the bridge's interrupt
  // thread must already listen when the create call returns.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(chipinterface_create_spi(32000000), 0);
    // A single edge on purpose: Interrupt() would repeat it and hide one that was lost because
    // nobody listened yet.
    Edge();
    EXPECT_EQ(chipinterface_wait_for_interrupt(2000000), 0);
    FtdiSim::Bridge::Get().SetInterruptLine(false);
  }
}

TEST_F(ChipInterfaceGlueTest, InterruptStateIsOneWhileTheLineIsLow) {
  ASSERT_EQ(chipinterface_create_i2c(400000, 0x5A), 0);
  // Starts at 7, which is neither valid state, so a call that succeeds without writing the state
  // is noticed.
  int state = 7;
  FtdiSim::Bridge::Get().SetInterruptLine(false);
  ASSERT_EQ(chipinterface_get_interrupt_state(&state), 0);
  EXPECT_EQ(state, 1);
  FtdiSim::Bridge::Get().SetInterruptLine(true);
  ASSERT_EQ(chipinterface_get_interrupt_state(&state), 0);
  EXPECT_EQ(state, 0);
}

TEST_F(ChipInterfaceGlueTest, I2cTransfersAreRetriedOnce) {
  ASSERT_EQ(chipinterface_create_i2c(400000, 0x5A), 0);
  const std::string nack = "The J5 did not acknowledge the message as expected";
  const uint8_t bytes[2] = {0x10, 0x00};
  {
    // Each block has its own capture, so the warnings of one case do not count in the next.
    LogCapture log;
    module->QueueAck(FtdiSim::I2cAck::DataNack);
    EXPECT_EQ(chipinterface_write_i2c(bytes, 2), 0);
    EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>{nack + ". Retrying..."});
  }
  {
    LogCapture log;
    module->QueueAck(FtdiSim::I2cAck::DataNack);
    // Two refusals use up the first attempt and its single retry, so the call fails and the second
    // warning no longer announces a retry.
    module->QueueAck(FtdiSim::I2cAck::DataNack);
    EXPECT_EQ(chipinterface_write_i2c(bytes, 2), -1);
    EXPECT_EQ(log.At(LogLevel::Warning),
              (std::vector<std::string>{nack + ". Retrying...", nack, "Giving up on I2C communication."}));
  }
  uint8_t buffer[3];
  module->QueueReply({1, 2, 3});
  EXPECT_EQ(chipinterface_read_i2c(buffer, 3), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
