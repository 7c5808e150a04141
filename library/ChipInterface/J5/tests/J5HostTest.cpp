// The host glue over the simulated bridge with `device=j5chip`: what init
// refuses and releases, and how much a frame read writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ChipInterface/J5/J5Host.h"
#include "Core/Log.h"
#include "ftdi/sim/SimulatedBridge.h"

namespace Halvex {
namespace {

using Corvane::LogLevel;
using FtdiSim::Bridge;
constexpr auto kFt4222 = ChipInterface::InterfaceType::FT4222;

// Error lines while it lives.
class ErrorLines {
 public:
  ErrorLines() {
    // The handler captures this object's address, so the object must stay where it was built until
    // the destructor clears the handler.
    Corvane::OutputToFunction::Set([this](LogLevel level, const char* text) {
      if (level == LogLevel::Error) lines.emplace_back(text);
    });
  }
  ~ErrorLines() { Corvane::OutputToFunction::Clear(); }
  std::vector<std::string> lines;
};

class J5HostTest : public ::testing::Test {
 protected:
  // The bridge is one shared object behind Get(), so the configuration and call counts of one test
  // are dropped before the next.
  void TearDown() override { Bridge::Get().Reset(); }
};

TEST_F(J5HostTest, InitRefusesOtherInterfacesAndReleasesAChipThatFailsToComeUp) {
  Bridge::Get().Configure("device=j5chip");
  try {
    j5driver_host_spi_init(ChipInterface::InterfaceType::LinuxNative, 5000000);
    // Reached when init returns at all, so a null result for an unsupported interface would fail
    // the test too.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Interface not supported");
  }
  EXPECT_THROW(j5driver_host_i2c_init(ChipInterface::InterfaceType::LinuxNative, 400000, 0x2C), std::runtime_error);
  // No open call was counted, so both refusals come before a device handle is taken.
  EXPECT_EQ(Bridge::Get().CallCount("FT_Open"), 0u);

  // An unsupported interface throws, but a chip that fails to start is reported by a null result
  // and one logged line.
  Bridge::Get().Configure("device=j5chip j5fault=oscillator");
  ErrorLines errors;
  EXPECT_EQ(j5driver_host_spi_init(kFt4222, 5000000), nullptr);
  EXPECT_EQ(errors.lines, std::vector<std::string>{"J5Driver failure: YRX_ERROR_J5DRIVER_OSC_LOCK_FAIL(5)\n"});
  // The caller got no pointer it could deinit, so init itself must have closed the handle.
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
}

TEST_F(J5HostTest, I2cReadNeedsTheReadBufferSizedFirst) {
  Bridge::Get().Configure("device=j5chip bus=i2c");
  J5_t* chip = j5driver_host_i2c_init(kFt4222, 400000, 0x2C);
  ASSERT_NE(chip, nullptr);
  ASSERT_EQ(j5driver_set_fps(chip, 20.0f), 0);
  uint32_t bins = 0;
  j5driver_get_frame_bin_count(chip, &bins);
  std::vector<float> values(bins);
  uint32_t counter = 0;
  {
    // The inner scope ends the capture before the read that is expected to succeed.
    ErrorLines errors;
    EXPECT_FALSE(j5driver_host_read_frame_blocking(chip, bins, {values.data()}, &counter, false));
    EXPECT_EQ(errors.lines, std::vector<std::string>{"J5Driver failure: YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL(11)\n"});
  }
  // Sizing comes after the frame settings are made; the same read with the same arguments then
  // succeeds.
  j5driver_host_adjust_com_buffer(chip);
  EXPECT_TRUE(j5driver_host_read_frame_blocking(chip, bins, {values.data()}, &counter, false));
  j5driver_host_deinit(chip);
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
}

// Reads write exactly what the caller's array holds: twice the count with
// downconversion, and never the counters ahead of the first bin of a raw read.
TEST_F(J5HostTest, ReadsWriteWhatTheDestinationHolds) {
  Bridge::Get().Configure("device=j5chip bus=spi speed=5");
  J5_t* chip = j5driver_host_spi_init(kFt4222, 5000000);
  ASSERT_NE(chip, nullptr);
  ASSERT_EQ(j5driver_set_fps(chip, 20.0f), 0);
  uint32_t counter = 0;

  // A start whose first bin is not the first counter of the read.
  int bytesPerCounter = 0;
  uint32_t bins = 0;
  uint32_t size = 0;
  // With size and bins both 0 the condition holds at first, so the body runs at least once. The
  // loop ends at the first start whose read is longer than its bins: 100 bins of 3 bytes take 300,
  // so a read size of 303 would stop it.
  for (float start = 1.0f; start < 1.2f && size <= bins * static_cast<uint32_t>(bytesPerCounter); start += 0.01f) {
    ASSERT_EQ(j5driver_set_frame_area(chip, start, start + 1.0f), 0);
    j5driver_get_bytes_per_counter(chip, &bytesPerCounter);
    j5driver_get_frame_bin_count(chip, &bins);
    j5driver_get_frame_read_size(chip, &size);
  }
  // Fails the test when no start in the range gave a longer read, since the checks below would
  // then prove nothing.
  ASSERT_GT(size, bins * static_cast<uint32_t>(bytesPerCounter));
  j5driver_host_adjust_com_buffer(chip);
  // One guard byte follows the room for the bins; a copy that included the leading counters would
  // overwrite it.
  std::vector<uint8_t> bytes(bins * bytesPerCounter + 1, 0xA5);
  EXPECT_TRUE(j5driver_host_read_frame_blocking(chip, bins, {nullptr}, &counter, true)) << "read and dropped";
  frame_data_buf raw;
  raw.bytes = bytes.data();
  EXPECT_TRUE(j5driver_host_read_frame_blocking(chip, bins, raw, &counter, true));
  EXPECT_EQ(bytes.back(), 0xA5);

  // Downconversion changes what a frame holds, so the bin count and the read buffer are both
  // renewed before the next read.
  ASSERT_EQ(j5driver_set_downconversion(chip, true), 0);
  j5driver_get_frame_bin_count(chip, &bins);
  j5driver_host_adjust_com_buffer(chip);
  // NaN marks floats not yet written. With 4 bins the array has 9 floats: index 7 must be
  // overwritten and index 8 must still be NaN.
  std::vector<float> values(2 * bins + 1, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(j5driver_host_read_frame_blocking(chip, bins, {values.data()}, &counter, false));
  EXPECT_FALSE(std::isnan(values[2 * bins - 1]));
  EXPECT_TRUE(std::isnan(values.back()));
  j5driver_host_deinit(chip);
}

}  // namespace
}  // namespace Halvex
