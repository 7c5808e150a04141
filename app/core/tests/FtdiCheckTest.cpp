// The bridge check against the simulated FT4222 bridge's device list.
#include <gtest/gtest.h>

#include <ftdi/sim/SimulatedBridge.h>

#include "FtdiCheck.h"

namespace Halvex {
namespace {

using FtdiSim::Bridge;
using FtdiSim::BridgeLayout;

// The simulated bridge is one object shared by the whole process. Resetting it after each test,
// failed or not, keeps a layout or a planned failure from reaching the next.
class FtdiCheckTest : public testing::Test {
 protected:
  void TearDown() override { Bridge::Get().Reset(); }
};

// Four ports and six other devices make ten, which is still allowed; a seventh makes eleven and
// the listing fails. A missing bridge is a plain "no" without output, whereas a failed listing is
// reported.
TEST_F(FtdiCheckTest, BridgeNeedsBothInterfacesAndAtMostTenDevices) {
  struct Case {
    const char* what;
    BridgeLayout layout;
    bool found;
    const char* errorOutput;
  };
  const std::vector<Case> cases = {
      {"ports A and B", {0, 0, 1}, true, ""},
      {"ports A to D behind other devices", {1, 6, 1}, true, ""},
      {"no bridge", {-1, 0, 1}, false, ""},
      {"other devices only", {-1, 3, 1}, false, ""},
      {"eleven devices", {1, 7, 1}, false, "List ft usb dev failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bridge::Get().Configure(c.layout);
    // Each capture has to be ended by GetCapturedStderr before the next one can start.
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkFtdi(), c.found);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errorOutput);
  }
}

TEST_F(FtdiCheckTest, FailingCallsAreReportedWithTheStatusName) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  Bridge::Get().FailNext("FT_CreateDeviceInfoList", FT_DEVICE_LIST_NOT_READY);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(checkFtdi());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failure: \"FT_CreateDeviceInfoList(&len_u32)\" = FT_DEVICE_LIST_NOT_READY(19)\nList ft usb dev failed\n");

  // The planned failure above served one call, so this check gets past creating the list. Status
  // 42 has no name and is printed as unknown.
  Bridge::Get().FailNext("FT_GetDeviceInfoDetail", 42);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(checkFtdi());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failure: \"FT_GetDeviceInfoDetail((DWORD)i, &info->Flags, &info->Type, &info->ID, &info->LocId, "
            "&info->SerialNumber, &info->Description, &info->ftHandle)\" = unknown(42)\nList ft usb dev failed\n");
}

}  // namespace
}  // namespace Halvex
