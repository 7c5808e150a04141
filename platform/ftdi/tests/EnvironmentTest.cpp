/*
 * Checks a bridge that no line here configures: its words have to come from the environment of the
 * test process. The expectations need "envchip" as the device, mode 1, one foreign device and
 * "envword=7" there. The factory keeps the config and the peripheral in file-level variables so
 * the test can look at both.
 */
#include <gtest/gtest.h>

#include "ftdi/Ft4222.h"
#include "ftdi/sim/RecordingPeripheral.h"
#include "ftdi/sim/SimulatedBridge.h"

using namespace Halvex::FtdiSim;

namespace {
std::shared_ptr<RecordingPeripheral> created;
DeviceConfig seen;
const PeripheralRegistrar registrar({"envchip", {"envword"}, [](const DeviceConfig& config) {
                                       seen = config;
                                       created = std::make_shared<RecordingPeripheral>();
                                       return created;
                                     }});
}  // namespace

TEST(BridgeFromEnvironment, ListsThePortsAndAttachesTheSelectedDevice) {
  DWORD count = 0;
  // The first library call, after which the factory must have run.
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 5u) << "one foreign device and the four ports of mode 1";
  ASSERT_TRUE(created);
  EXPECT_EQ(seen.Word("envword"), "7");
  EXPECT_EQ(seen.mode, 1);
  EXPECT_TRUE(Bridge::Get().Config().problems.empty());

  // The device answers on port A.
  char description[64] = {};
  // Index 0 is the foreign device, so port A is at 1.
  ASSERT_EQ(FT_GetDeviceInfoDetail(1, nullptr, nullptr, nullptr, nullptr, nullptr, description, nullptr), FT_OK);
  ASSERT_STREQ(description, "FT4222 A");
  FT_HANDLE data = nullptr;
  ASSERT_EQ(FT_Open(1, &data), FT_OK);
  ASSERT_EQ(FT4222_I2CMaster_Init(data, 400), FT4222_OK);
  uint8 byte = 1;
  uint16 moved = 0;
  ASSERT_EQ(FT4222_I2CMaster_Write(data, 0x10, &byte, 1, &moved), FT4222_OK);
  EXPECT_EQ(created->Log().size(), 1u);
  FT_Close(data);
}
