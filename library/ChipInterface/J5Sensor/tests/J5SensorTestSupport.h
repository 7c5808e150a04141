#pragma once
// Test support for the sensor-module library: blobs from the blob builder
// script, a bridge with the emulated module (or a scripted peripheral), and
// a library left uninitialised after every test.
#include <cstdio>
#include <cstdint>
#include <map>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChipInterface/J5Sensor/ChipInterfaceGlue.h"
#include "ChipInterface/J5Sensor/j5sensor.h"
#include "Nodes/J5Sensor/J5SensorMinimalNode.h"
#include "ftdi/sim/SimulatedBridge.h"

namespace Halvex::J5SensorTesting {

inline const char* const kBlobScript = J5SENSOR_TEST_SUPPORT_DIR "/make_j5sensor_blob.py";

// A blob from the builder script with its options (e.g. "--bins 8 --fps 17").
inline std::vector<uint8_t> MakeBlob(const std::string& options = "") {
  const std::string command = std::string(CORVANE_PYTHON3) + " " + kBlobScript + " - " + options;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::vector<uint8_t> blob;
  uint8_t buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) blob.insert(blob.end(), buffer, buffer + n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return blob;
}

// Offsets of the default blob (record right after the payload's first field).
constexpr size_t kPayload = 24;
constexpr size_t kRecord = kPayload + 2;

inline void PutU16(std::vector<uint8_t>& blob, size_t offset, uint16_t value) {
  blob[offset] = static_cast<uint8_t>(value);
  blob[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(std::vector<uint8_t>& blob, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each test starts with the bridge configured by `Words()` and the glue
// allowed to build FT4222 interfaces, and ends with the library released.
class SensorLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::J5SensorMinimalNode::interfaceType_ = ChipInterface::InterfaceType::FT4222;
    FtdiSim::Bridge::Get().Configure(Words());
  }
  void TearDown() override {
    j5sensor_deinitialize();
    chipinterface_delete_i2c();
    FtdiSim::Bridge::Get().Reset();
  }
  virtual std::string Words() const { return "device=j5module bus=i2c speed=20"; }
};

}  // namespace Halvex::J5SensorTesting
