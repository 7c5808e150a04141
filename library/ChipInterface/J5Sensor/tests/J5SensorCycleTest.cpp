// The library's initialise, range, level, start and read cycle over I2C and
// SPI against the emulated module, its starts refused in the wrong state, the
// oscillator check and the module's fault knobs.
#include <cmath>
#include <cstdlib>

#include "J5SensorTestSupport.h"
#include "ChipInterface/J5Sensor/j5sensor_internal.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex;
using namespace Halvex::J5SensorTesting;

namespace {

// Parameter: the bus word, "i2c" or "spi".
class J5SensorCycleTest : public SensorLibraryTest, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string Words() const override { return "device=j5module speed=20 bus=" + GetParam() + extra; }
  void Initialise(const std::string& options = "") {
    blob = MakeBlob(options);
    const auto initialise = GetParam() == "spi" ? j5sensor_initialize_spi : j5sensor_initialize_i2c;
    ASSERT_EQ(initialise(blob.data(), blob.size()), 0);
  }
  // Reads reports until `count` arrived; each must be a whole report.
  std::vector<std::vector<uint8_t>> Reports(int count) {
    std::vector<std::vector<uint8_t>> reports;
    const size_t size = j5sensor_get_max_sensor_data_size_recording_mode();
    while (static_cast<int>(reports.size()) < count) {
      EXPECT_EQ(chipinterface_wait_for_interrupt(1000000), 0);
      std::vector<uint8_t> report(size);
      EXPECT_EQ(j5sensor_get_sensor_data(report.data(), report.size()), size);
      reports.push_back(report);
    }
    return reports;
  }
  static uint32_t Counter(const std::vector<uint8_t>& report) {
    return report[2] | report[3] << 8 | report[4] << 16 | static_cast<uint32_t>(report[5]) << 24;
  }

  std::string extra;
  std::vector<uint8_t> blob;
};

TEST_P(J5SensorCycleTest, RecordingDeliversReportsWithTheRadarDataOfEveryBin) {
  extra = " scene=stand";
  FtdiSim::Bridge::Get().Configure(Words());
  Initialise();
  ASSERT_EQ(j5sensor_set_range_cm(200), 0);
  ASSERT_EQ(j5sensor_set_sensitivity_level(3), 0);
  ASSERT_EQ(j5sensor_start_recording_mode(), 0);
  EXPECT_EQ(j5sensor_get_periodic_report_interval(), 1);
  EXPECT_TRUE(j5sensor_is_recording());
  EXPECT_EQ(j5sensor_set_range_cm(100), -15) << "running";
  EXPECT_EQ(j5sensor_start_recording_mode(), -15) << "a second start without a stop";

  const auto reports = Reports(4);
  EXPECT_GT(Counter(reports.back()), Counter(reports.front()));
  for (size_t i = 0; i < reports.size(); ++i) {
    const auto& report = reports[i];
    ASSERT_EQ(report.size(), 19u + 4 * 32);
    if (i > 0) {
      EXPECT_GE(Counter(report), Counter(reports[i - 1]));
    }
    EXPECT_EQ(j5sensor_get_detection_state(report.data()), 1) << "a person stands at 155 cm";
    // The person's echo lies in radar bin 12 (155 cm at 12.5 cm a bin).
    for (unsigned bin = 0; bin < 32; ++bin) {
      const int16_t iq[2] = {static_cast<int16_t>(report[19 + 4 * bin] | report[20 + 4 * bin] << 8),
                             static_cast<int16_t>(report[21 + 4 * bin] | report[22 + 4 * bin] << 8)};
      const double magnitude = std::hypot(iq[0], iq[1]);
      if (bin == 12) {
        EXPECT_GT(magnitude, 3000) << bin;
      } else {
        EXPECT_LT(magnitude, 200) << bin;
      }
    }
  }
  std::vector<uint8_t> small(j5sensor_get_max_sensor_data_size_recording_mode() - 1);
  EXPECT_EQ(j5sensor_get_sensor_data(small.data(), small.size()), 0u);
  EXPECT_EQ(j5sensor_get_last_error(), -14);
  EXPECT_EQ(Reports(1).size(), 1u) << "a refused read leaves the module running";

  EXPECT_EQ(j5sensor_stop(), 0);
  EXPECT_FALSE(j5sensor_is_recording());
  EXPECT_EQ(j5sensor_stop(), -15);
  EXPECT_EQ(j5sensor_start_recording_mode(), 0) << "restarts after a stop, the firmware sent again";
  EXPECT_EQ(Reports(2).size(), 2u);
}

TEST_P(J5SensorCycleTest, NormalModeRaisesTheLineWhileThePersonIsInRange) {
  struct Case {
    const char* scene;
    uint16_t range;
    int lineLow;
  };
  for (const Case& c : {Case{" scene=stand", 200, 0}, Case{" scene=stand", 125, 1}, Case{" scene=empty", 400, 1}}) {
    SCOPED_TRACE(std::string(c.scene) + " range " + std::to_string(c.range));
    extra = c.scene;
    FtdiSim::Bridge::Get().Configure(Words());
    Initialise();
    ASSERT_EQ(j5sensor_set_range_cm(c.range), 0);
    ASSERT_EQ(j5sensor_start_normal_mode(), 0);
    std::vector<uint8_t> report(19);
    EXPECT_EQ(j5sensor_get_sensor_data(report.data(), report.size()), 0u) << "no reports in normal mode";
    EXPECT_EQ(j5sensor_get_last_error(), -15);
    // The line follows the module's frames, 5 ms apart at speed 20: a person
    // in range raises it within a few frames (allowed 2 s on a slow machine);
    // an absent one leaves it low for 40 frames.
    int state = 1;
    for (int poll = 0; poll < (c.lineLow == 0 ? 400 : 40) && state == 1; ++poll) {
      chipinterface_wait_us(5000);
      ASSERT_EQ(chipinterface_get_interrupt_state(&state), 0);
    }
    EXPECT_EQ(state, c.lineLow);
    ASSERT_EQ(j5sensor_deinitialize(), 0);
  }
}


TEST_P(J5SensorCycleTest, TestStartsRunTheirRegisterSequences) {
  Initialise();
  for (int kind : {0, 1, 2, 4, 5, 7, 9, -1}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(j5sensor_start_test_mode(kind), 0);
    EXPECT_EQ(j5sensor_get_periodic_report_interval(), 1);
    EXPECT_EQ(Reports(1).size(), 1u);
    ASSERT_EQ(j5sensor_stop(), 0);
  }
  EXPECT_EQ(j5sensor_start_test_mode(0), 0);
  EXPECT_EQ(j5sensor_start_test_mode(0), -15);
}

INSTANTIATE_TEST_SUITE_P(Buses, J5SensorCycleTest, ::testing::Values("i2c", "spi"),
                         [](const auto& info) { return info.param; });

TEST(J5SensorOscillatorTest, DeviationBoundsOfTheMeasuredInterval) {
  const struct {
    uint32_t elapsed;
    int32_t deviation;
  } cases[] = {{145635, 0}, {94518, 350}, {94517, 351}, {196752, -350}, {196753, -351},
               {0, 1000}, {0xFFFFFFFF, -29490312}};
  for (const auto& c : cases) {
    EXPECT_EQ(j5sensor_oscillator_deviation(c.elapsed), c.deviation) << c.elapsed;
  }
}

// Fault knobs of the emulated module and the codes they give.
class J5SensorFaultTest : public SensorLibraryTest {
 protected:
  std::string Words() const override { return "device=j5module speed=20 bus=i2c " + knobs; }
  int InitialiseAndStart() {
    const int initialised = j5sensor_initialize_i2c(blob.data(), blob.size());
    return initialised != 0 ? initialised : j5sensor_start_recording_mode();
  }
  std::string knobs;
  const std::vector<uint8_t> blob = MakeBlob();  // the library points into it until deinitialised
};

TEST_F(J5SensorFaultTest, FaultKnobsGiveTheirCodes) {
  const struct {
    const char* knobs;
    int code;
  } cases[] = {
      {"", 0},
      // The measured interval also holds the latency of the interrupt's
      // delivery through three threads, which only lengthens it: skews near
      // the short end leave the most room for it on a loaded machine.
      {"modosc=300", 0},
      {"modosc=-10", 0},
      {"modosc=999", -16},
      {"modversion=6", -10},
      {"modmarker=0xE0", -11},
      {"modhashoffset=1", -11},
      {"modversion=6 modhashoffset=255", -11},
      {"modirq=off", -12},
      {"modnack=2", -13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knobs);
    knobs = c.knobs;
    FtdiSim::Bridge::Get().Configure(Words());
    EXPECT_TRUE(FtdiSim::Bridge::Get().Config().problems.empty());
    EXPECT_EQ(InitialiseAndStart(), c.code);
    EXPECT_EQ(j5sensor_get_last_error(), c.code);
    if (c.code != 0 && c.code != -13) {
      EXPECT_EQ(j5sensor_get_range_cm(), 0) << "a failed start leaves state 0";
      EXPECT_FALSE(FtdiSim::Bridge::Get().Gpio().chipEnable) << "and the module powered down";
    }
    EXPECT_EQ(j5sensor_deinitialize(), 0);
    EXPECT_EQ(chipinterface_instance, nullptr) << "the bus is released, also after a failed start";
  }
}

TEST_F(J5SensorFaultTest, OneRefusedI2cTransferIsRetriedWithAWarning) {
  knobs = "modnack=1";
  FtdiSim::Bridge::Get().Configure(Words());
  Corvane::testing::LogCapture log;
  EXPECT_EQ(InitialiseAndStart(), 0);
  const auto warnings = log.At(Corvane::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "The J5 did not acknowledge the message as expected. Retrying...");
}

}  // namespace
