// The emulated module's presence decision on its scenes, from the range
// bins and thresholds of the settings it was sent.
#include <gtest/gtest.h>

#include <vector>

#include "J5ModuleFirmware.h"

using namespace Halvex::Emulation;

namespace {

// Settings as the library sends them: 10 frames per second, range bins
// first..last, one threshold for every entry.
std::vector<uint8_t> Settings(uint8_t first, uint8_t last, uint16_t threshold, uint16_t interval = 1) {
  std::vector<uint8_t> bytes(54, 0);
  bytes[0] = static_cast<uint8_t>(interval);
  bytes[1] = static_cast<uint8_t>(interval >> 8);
  bytes[2] = 1757 & 0xFF;
  bytes[3] = 1757 >> 8;
  bytes[4] = first;
  bytes[5] = last;
  for (int i = 0; i < 24; ++i) {
    bytes[6 + 2 * i] = static_cast<uint8_t>(threshold);
    bytes[7 + 2 * i] = static_cast<uint8_t>(threshold >> 8);
  }
  return bytes;
}

// Detection of every frame over `seconds` of frame time.
std::vector<int> Detections(ModuleScene scene, const std::vector<uint8_t>& settings, uint8_t mode, double seconds) {
  ModuleRoom room(scene, 5);
  J5ModuleFirmware firmware(room);
  firmware.WriteSettings(settings.data(), settings.size());
  firmware.StartMode(mode, 0);
  std::vector<int> detections;
  for (int frame = 0; frame < seconds * 10; ++frame) {
    firmware.NextFrame();
    firmware.LatchReport();
    detections.push_back(firmware.LatchedReport()[18]);
  }
  return detections;
}

TEST(J5ModuleFirmwareTest, PresenceFollowsThePersonInsideTheConfiguredRange) {
  // Range bins 1..11 reach 300 cm; the walker crosses 300 cm at 5 s going in
  // and at 12.5 s going out.
  const auto walk = Detections(ModuleScene::Walk, Settings(1, 11, 1200), 1, 16);
  for (int frame : {0, 20, 45, 135, 150}) EXPECT_EQ(walk[frame], 0) << frame;
  for (int frame : {55, 80, 100, 120}) EXPECT_EQ(walk[frame], 1) << frame;

  for (int d : Detections(ModuleScene::Empty, Settings(1, 11, 300), 1, 4)) EXPECT_EQ(d, 0);
  for (int d : Detections(ModuleScene::Stand, Settings(1, 11, 1200), 1, 2)) EXPECT_EQ(d, 1);
  for (int d : Detections(ModuleScene::Stand, Settings(1, 4, 1200), 1, 2)) EXPECT_EQ(d, 0) << "person beyond range";
  for (int d : Detections(ModuleScene::Stand, Settings(1, 11, 30000), 1, 2)) EXPECT_EQ(d, 0) << "above threshold";
}

TEST(J5ModuleFirmwareTest, InterruptsPerMode) {
  ModuleRoom room(ModuleScene::Walk, 1);
  const struct {
    uint8_t mode;
    uint8_t flag;
    uint16_t interval;
    int raised;  // frames of the first 14 s that raise the line
  } cases[] = {
      {2, 1, 1, 140},  // recording: every frame
      {2, 0, 0, 2},    // events: the two changes (in at frame 51, out at 126)
      {2, 0, 60, 5},   // and the periodic reports at frames 0, 60 and 120
  };
  for (const auto& c : cases) {
    J5ModuleFirmware firmware(room);
    const auto settings = Settings(1, 11, 1200, c.interval);
    firmware.WriteSettings(settings.data(), settings.size());
    firmware.StartMode(c.mode, c.flag);
    int raised = 0;
    for (int frame = 0; frame < 140; ++frame) raised += firmware.NextFrame() ? 1 : 0;
    EXPECT_EQ(raised, c.raised) << int(c.mode) << " " << int(c.flag) << " " << c.interval;
  }
}

}  // namespace
