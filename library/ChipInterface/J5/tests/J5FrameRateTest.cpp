// Frame rate, pacing and frame-ready signalling, and the configuration check.
#include <gtest/gtest.h>

#include "J5DriverBench.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::J5Chip;

// Software register and action traffic over the SPI mailbox.
std::vector<std::pair<uint8_t, uint8_t>> SoftwareWrites(const std::vector<BusCall>& log) {
  // A mailbox command is four bytes: 0x8F, the address with its top bit set aside by the mask, a
  // kind and a value. Kind 2 is a register write. Calls of another length or kind are skipped, and
  // bus order is kept.
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  for (const BusCall& call : log)
    if (call.out.size() == 4 && call.out[0] == 0x8F && call.out[2] == 2) writes.emplace_back(call.out[1] & 0x7F, call.out[3]);
  return writes;
}

// Picks kind 3 from the same four-byte command. The number of the action sits in the address byte,
// so the value byte is not looked at.
std::vector<uint8_t> Actions(const std::vector<BusCall>& log) {
  std::vector<uint8_t> actions;
  for (const BusCall& call : log)
    if (call.out.size() == 4 && call.out[0] == 0x8F && call.out[2] == 3) actions.push_back(call.out[1] & 0x7F);
  return actions;
}

using Rate = BroughtUp;

TEST_F(Rate, FirmwareTimerRunsAtTheMeasuredRateOfTheWholeHertz) {
  // low and high are the two bytes of the whole hertz sent to the chip: 300 is 1 * 256 + 44.
  // reported is what the driver returns afterwards, which can differ from the rate asked for: 17.5
  // is sent as 17 and reported as 17.04938.
  struct Case {
    float asked;
    uint8_t low, high;
    float reported;
  };
  // A rate beyond any whole number of hertz (as a trigger period of 0 leaves) saturates.
  const Case cases[] = {{17.5f, 17, 0, 17.04938f}, {0.5f, 1, 0, 1.0041081f},  {40.0f, 40, 0, 40.0f},
                        {1e10f, 255, 255, 1e10f},  {300.0f, 44, 1, 300.0f}};
  for (const Case& c : cases) {
    bench.ClearLog();
    ASSERT_EQ(j5driver_set_fps(driver, c.asked), 0) << c.asked;
    const auto writes = SoftwareWrites(bench.Log());
    ASSERT_EQ(writes.size(), 3u);
    // Register 6 is 0 for a rate in hertz; the trigger period test below expects 1 there.
    EXPECT_EQ(writes[0], std::make_pair(uint8_t{6}, uint8_t{0}));
    EXPECT_EQ(writes[1], std::make_pair(uint8_t{0}, c.low));
    EXPECT_EQ(writes[2], std::make_pair(uint8_t{1}, c.high));
    float fps = 0;
    ASSERT_EQ(j5driver_get_fps(driver, &fps), 0);
    EXPECT_FLOAT_EQ(fps, c.reported);
    // The order of the actions is part of the check. 1 and 8 are also the two actions that rate
    // zero sends to stop.
    EXPECT_EQ(Actions(bench.Log()), (std::vector<uint8_t>{1, 0, 8, 7, 11}));
  }
  EXPECT_DOUBLE_EQ(bench.Chip().FrameRateHz(), 300.0);
  // count is used because operator[] would insert the timer with a rate of 0. The chip paces
  // itself here, so the notify timer has no entry.
  EXPECT_EQ(bench.timerRates.count(&driver->notify_timer), 0u);
}

TEST_F(Rate, RateZeroStopsEverythingWithTwoActions) {
  ASSERT_EQ(j5driver_set_fps(driver, 10.0f), 0);
  bench.ClearLog();
  ASSERT_EQ(j5driver_set_fps(driver, 0.0f), 0);
  EXPECT_EQ(Actions(bench.Log()), (std::vector<uint8_t>{1, 8}));
  // Stopping needs no register write, so the rate registers keep their old contents.
  EXPECT_TRUE(SoftwareWrites(bench.Log()).empty());
  EXPECT_EQ(bench.Chip().FrameRateHz(), 0.0);
}

TEST_F(Rate, TriggerPeriodIsInHundredMicroseconds) {
  ASSERT_EQ(j5driver_set_frame_trigger_period(driver, 1000), 0);
  float fps = 0;
  j5driver_get_fps(driver, &fps);
  // 1000 * 100 us is 0.1 s, which makes 10 Hz.
  EXPECT_FLOAT_EQ(fps, 10.0f);
  const auto writes = SoftwareWrites(bench.Log());
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0], std::make_pair(uint8_t{6}, uint8_t{1}));
  // The period goes out low byte first: 232 + 3 * 256 = 1000.
  EXPECT_EQ(writes[1], std::make_pair(uint8_t{7}, uint8_t{232}));
  EXPECT_EQ(writes[2], std::make_pair(uint8_t{8}, uint8_t{3}));
  EXPECT_DOUBLE_EQ(bench.Chip().FrameRateHz(), 10.0);
}

TEST_F(Rate, HostTimersFollowTheStrategyAndTheControl) {
  ASSERT_EQ(j5driver_set_frame_ready_strategy(driver, 3), 0);
  ASSERT_EQ(j5driver_set_fps(driver, 17.9f), 0);
  // The host timer gets whole hertz as well, with the fraction cut off: 17.9 becomes 17.
  EXPECT_EQ(bench.timerRates[&driver->notify_timer], 17u);
  ASSERT_EQ(j5driver_set_frame_ready_strategy(driver, 1), 0);  // the rate is on: stop, switch, start
  EXPECT_EQ(bench.timerRates[&driver->notify_timer], 0u);
  // The poll timer has a rate of its own, 100, not the frame rate.
  EXPECT_EQ(bench.timerRates[&driver->frame_ready_poll_timer], 100u);
  ASSERT_EQ(j5driver_set_sweep_trigger_control(driver, 2), 0);
  // With control 2 the host starts the sweeps, so a third timer runs at the frame rate.
  EXPECT_EQ(bench.timerRates[&driver->sweep_timer], 17u);
  bench.ClearLog();
  ASSERT_EQ(j5driver_set_frame_ready_strategy(driver, 1), 0);
  EXPECT_TRUE(bench.Log().empty()) << "the strategy it already has";
}

TEST_F(Rate, ReadinessPerStrategy) {
  // Both flags start as true, so a false result has to be written by the call.
  bool ready = true, poll = true;
  // Strategy 0 and 3: the data-ready flag, taken once.
  _data_ready_callback(driver);
  EXPECT_EQ(bench.notifications, 1u);
  ASSERT_EQ(j5driver_is_frame_ready(driver, &ready), 0);
  EXPECT_TRUE(ready);
  ASSERT_EQ(j5driver_is_frame_ready(driver, &ready), 0);
  EXPECT_FALSE(ready);
  // Strategy 1: the chip's ready register, and the poll timer only while a sweep is armed.
  ASSERT_EQ(j5driver_set_frame_ready_strategy(driver, 1), 0);
  ASSERT_EQ(j5driver_is_frame_ready(driver, &ready), 0);
  EXPECT_FALSE(ready);
  ASSERT_EQ(j5driver_set_j5_sw_action(driver, 2), 0);  // one sweep
  // Host time is in microseconds; 2 ms is enough for the emulated sweep to end.
  bench.Host().Advance(2000);
  ASSERT_EQ(j5driver_is_frame_ready(driver, &ready), 0);
  EXPECT_TRUE(ready);
  // Strategy 2 never reports a frame, and its poll status waits for a poll that no timer makes.
  ASSERT_EQ(j5driver_set_frame_ready_strategy(driver, 2), 0);
  _data_ready_callback(driver);
  ASSERT_EQ(j5driver_is_frame_ready(driver, &ready), 0);
  EXPECT_FALSE(ready);
  ASSERT_EQ(j5driver_get_poll_status(driver, &poll), 0);
  EXPECT_FALSE(poll);
  ASSERT_EQ(j5driver_start_sweep(driver), 0);
  // The poll callback is called by hand in place of the timer. Its status is then taken once, like
  // the data-ready flag.
  _timer_frame_ready_poll(driver);
  ASSERT_EQ(j5driver_get_poll_status(driver, &poll), 0);
  EXPECT_TRUE(poll);
  ASSERT_EQ(j5driver_get_poll_status(driver, &poll), 0);
  EXPECT_FALSE(poll);
}

TEST_F(Rate, ConfigurationCheckRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> registers;
    int status;
  };
  // Register 52 holds the shift from bit 2 up, so 0x04 is 1 and 0x08 is 2, and register 62 holds
  // e1 from bit 4 up. The length of 17 is one over the default divisor of 16. In the overflow row,
  // 0x03 and 0xE8 make 1,000, combined with 255 iterations; the next row keeps these but sets both
  // DAC limits to 0, which leaves nothing to count.
  const Case cases[] = {
      {"defaults with shift 1", {{52, 0x04}}, 0},
      {"shift 2 drops bits", {{52, 0x08}}, YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_RARE_DROP_OF_BITS},
      {"12 iterations, e1 = 3", {{53, 12}, {62, 0x30}}, YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_NOISELESS_GHOST},
      {"PIF 28 set", {{28, 1}}, YRX_ERROR_J5DRIVER_NOK},
      {"frame length over the PRF divisor", {{45, 17}}, YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_RX_MFRAMES_COARSE},
      {"counter overflow", {{53, 255}, {47, 0xE8}, {46, 0x03}}, YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_MAX_COUNTER},
      {"empty DAC window never overflows", {{53, 255}, {47, 0xE8}, {46, 0x03}, {50, 0}, {48, 0}, {49, 0}}, 0},
      {"backend clock", {{14, 255}, {73, 0x09}}, YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_TRX_BACKEND_CLK},
  };
  for (const Case& c : cases) {
    // A new bench per row keeps register values of one case from leaking into the next.
    J5DriverBench fresh(J5Chip::Bus::Spi);
    ASSERT_EQ(j5driver_init(fresh.Driver(), true), 0);
    for (const auto& [address, value] : c.registers) j5driver_set_pif_register(fresh.Driver(), address, value);
    EXPECT_EQ(j5driver_check_configuration(fresh.Driver()), c.status) << c.name;
  }
  bench.lockFails = true;  // every register reads as 0: never BUSY
  EXPECT_EQ(j5driver_check_configuration(driver), YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_RARE_DROP_OF_BITS);
}

}  // namespace
}  // namespace Halvex::Testing
