// The whole host road on synthetic frames: correction, DC map, ring,
// range-Doppler and detection feeding the state machine through its wrapper.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Nodes/QuiralCore/QuiralStateMachine.h"
#include "QuiralCoreFixture.h"

namespace {

using QuiralTest::CoreFixture;
using Complex = std::complex<double>;

const double kPi = std::acos(-1.0);
constexpr uint8_t kReferenceBin = 2;
constexpr uint8_t kClutterBin = 6;
constexpr int kNoTarget = -1;

// A steady reference bin and a static reflector, all bins turned by a common
// random phase per frame (the phase noise the correction removes), seeded
// noise, and a target at a chosen bin moving at 1/8 cycle per frame.
class Scene {
 public:
  void Next(int target_bin, quiral_sample_t (&frame)[QUIRAL_NUM_BINS]) {
    const Complex turn = std::polar(1.0, phase_(random_));
    for (int bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
      Complex value(noise_(random_), noise_(random_));
      if (bin == kReferenceBin) {
        value += 1000.0;
      } else if (bin == kClutterBin) {
        value += Complex(300.0, -400.0);
      } else if (bin == target_bin) {
        value += std::polar(200.0, 2.0 * kPi * frame_ / 8.0);
      }
      value *= turn;
      frame[bin] = {static_cast<int16_t>(std::lround(value.real())), static_cast<int16_t>(std::lround(value.imag()))};
    }
    ++frame_;
  }

 private:
  std::mt19937 random_{44};
  std::normal_distribution<double> noise_{0.0, 2.0};
  std::uniform_real_distribution<double> phase_{0.0, 2.0 * kPi};
  int frame_ = 0;
};

class QuiralRoadTest : public CoreFixture, public ::testing::WithParamInterface<bool> {
 protected:
  QuiralRoadTest() {
    params->rangedoppler_fixedpoint = GetParam() ? 1 : 0;
    params->rangedoppler_wait_for_full_buffer = 1;
    params->float_correction[0] = params->float_correction[1] = 1;
    params->pn_ref_bin = kReferenceBin;
    params->nskipbins_to_detzone = 4;
    params->nbins_in_detzone = 14;
    std::memset(params->dc_estim_coeff_factor, 3, sizeof params->dc_estim_coeff_factor);
    for (int row = 0; row < QUIRAL_NUM_THRESHOLD_ROWS; ++row) {
      for (int bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
        params->threshold[row][QUIRAL_CLASS_MINOR][bin] = params->threshold[row][QUIRAL_CLASS_MAJOR][bin] = 5000;
      }
    }
    state->detector_type[0] = state->detector_type[1] = 2;
    quiral_init(state.get());
    rangedoppler_work_t& work = state->rangedoppler;
    work.power_multiplier = 1;
    work.window1_start = work.window2_start = 1;
    work.window1_end = work.window2_end = 31;
  }

  // As the detector node reports them: 1-based bins, the last bin kept while nothing is detected.
  struct Report {
    bool major, minor;
    uint8_t major_bin, minor_bin;
  };

  Report Detect(int target_bin) {
    quiral_sample_t frame[QUIRAL_NUM_BINS];
    scene.Next(target_bin, frame);
    RunFrame(frame, presence >= 1 && presence <= 4 ? presence : 0, presence != 2);
    const quiral_detection_t& major = state->result[QUIRAL_CLASS_MAJOR];
    const quiral_detection_t& minor = state->result[QUIRAL_CLASS_MINOR];
    if (major.detected) {
      major_bin = static_cast<uint8_t>(major.bin + 1);
    }
    if (minor.detected) {
      minor_bin = static_cast<uint8_t>(minor.bin + 1);
    }
    return {major.detected != 0, minor.detected != 0, major_bin, minor_bin};
  }

  Scene scene;
  uint32_t presence = 0;
  uint8_t major_bin = 1, minor_bin = 1;
};

Quiral::StateMachineParameters MachineParameters() {
  Quiral::StateMachineParameters p;
  p.initialCountdown = 5;
  p.mnTable[1][3] = {5, 10};
  p.mnTable[1][2] = {25, 30};
  p.mnTable[3][3] = {3, 10};
  p.mnTable[3][2] = {20, 25};
  p.mnTable[2][3] = {5, 10};
  p.rangeTable[1][3] = {0.0f, 20.0f};
  p.rangeTable[2][3] = {0.0f, 20.0f};
  p.rangeTable[3][3] = {-1.0f, 1.0f};  // around the estimate
  p.step = 0.25f;
  p.trackFilterCoefficients[3] = 0.5f;
  p.detectionZoneStart = 4;
  p.detectionZoneBins = 14;
  p.defaultDistance = 1;
  return p;
}

TEST_P(QuiralRoadTest, TargetTakesTheMachineIntoPresenceAndItsLeavingBackToNoPresence) {
  Quiral::EmbeddedStateMachineWrapper machine(MachineParameters());
  std::vector<uint32_t> visited;
  int entered_presence = -1;
  for (int frame = 0; frame < 260; ++frame) {
    // Nothing, then a target at bins 10, 9 and 8 for 40 frames each, then nothing.
    const int target = frame >= 20 && frame < 140 ? 10 - (frame - 20) / 40 : kNoTarget;
    const Report report = Detect(target);
    float confidence = 0.0f;
    presence = static_cast<uint32_t>(
        machine.RunAndGetState(report.major, report.minor, report.minor_bin, report.major_bin, confidence));
    const float distance = machine.GetDistance(report.major_bin, report.minor_bin);
    if (visited.empty() || visited.back() != presence) {
      visited.push_back(presence);
      if (presence == 3) {
        entered_presence = frame;
      }
    }
    if (frame < 2) {  // the DC map's copy frames
      for (const auto& sample : state->baseband) {
        EXPECT_EQ(sample.i, 0);
        EXPECT_EQ(sample.q, 0);
      }
    }
    if (presence == 3 && frame < 140) {
      // The confidence ramps from state 1's 1 to 100 over 20 frames.
      const float k = std::min(frame - entered_presence + 1, 20) / 20.0f;
      EXPECT_NEAR(confidence, 1.0f - k + 100.0f * k, 1e-3) << frame;
    }
    if (frame == 59 || frame == 99 || frame == 139) {
      EXPECT_EQ(presence, 3u) << frame;
      EXPECT_NEAR(distance, target * 0.25f, 0.25f) << frame;
    }
    if (frame > 20 && frame < 140) {
      EXPECT_TRUE(report.major && report.minor) << frame;
    }
  }
  EXPECT_EQ(visited, (std::vector<uint32_t>{0, 1, 3, 2}));
  EXPECT_GT(entered_presence, 20);
  EXPECT_LT(entered_presence, 32);
  EXPECT_EQ(machine.GetDistance(1, 1), 17 * 0.25f);  // no estimate: the far end of the zone
  EXPECT_FALSE(state->result[QUIRAL_CLASS_MAJOR].detected);
}

TEST_P(QuiralRoadTest, AnEmptyDopplerWindowStoresNoPowerInsteadOfTheLargest) {
  state->rangedoppler.window1_start = 56;  // start -0.5 with ends clamped to 32
  state->rangedoppler.window1_end = 32;
  presence = 3;
  for (int frame = 0; frame < 40; ++frame) {
    Detect(9);
  }
  EXPECT_EQ(QUIRAL_power_data[9], 0u);
  EXPECT_GT(QUIRAL_power_data[18 + 9], 5000u);
  EXPECT_FALSE(state->result[QUIRAL_CLASS_MINOR].detected);
  EXPECT_TRUE(state->result[QUIRAL_CLASS_MAJOR].detected);
  EXPECT_EQ(state->result[QUIRAL_CLASS_MAJOR].bin, 9);
  EXPECT_EQ(state->power2[9].i, static_cast<int32_t>(QUIRAL_power_data[18 + 9]));
  EXPECT_EQ(rangedoppler_active, 0);
}

TEST_P(QuiralRoadTest, WhileTheRingFillsAFrameWithoutDetectionsHoldsTheLastMajor) {
  presence = 3;
  for (int frame = 0; frame < 40; ++frame) {
    Detect(11);
  }
  ASSERT_TRUE(state->result[QUIRAL_CLASS_MAJOR].detected);
  // A slot change re-seeds the DC map, which in presence resets the ring.
  presence = 2;
  Detect(kNoTarget);
  presence = 3;
  Detect(kNoTarget);  // copy frame: no sample, ring reset, the major held
  EXPECT_EQ(state->framestorage.write_index, 1);
  EXPECT_TRUE(state->result[QUIRAL_CLASS_MAJOR].detected);
  EXPECT_EQ(state->result[QUIRAL_CLASS_MAJOR].bin, 11);
  EXPECT_EQ(+state->result[QUIRAL_CLASS_MAJOR].power, 0u);  // state 2's frame had none
  // A frame with its own detection is left as it is: the minor one here.
  params->threshold[1][QUIRAL_CLASS_MAJOR][7] = UINT16_MAX;
  Detect(kNoTarget);
  Detect(kNoTarget);
  Detect(11);
  EXPECT_TRUE(state->result[QUIRAL_CLASS_MINOR].detected);
  EXPECT_FALSE(state->result[QUIRAL_CLASS_MAJOR].detected);
}

TEST_P(QuiralRoadTest, PowerOnlyDetectorLeavesTheSharedBlocksAndTheRingAlone) {
  state->detector_type[1] = QUIRAL_DETECTOR_TYPE_POWER_ONLY;
  std::memset(QUIRAL_power_data, 0x5a, sizeof QUIRAL_power_data);
  std::memset(QUIRAL_baseband_data, 0x5a, sizeof QUIRAL_baseband_data);
  presence = 4;
  for (int frame = 0; frame < 40; ++frame) {
    Detect(12);
  }
  for (uint32_t value : QUIRAL_power_data) {
    EXPECT_EQ(value, 0x5a5a5a5au);
  }
  EXPECT_EQ(QUIRAL_baseband_data[12].i, 0x5a5a5a5a);
  EXPECT_EQ(state->framestorage.write_index, 0);
  EXPECT_TRUE(state->result[QUIRAL_CLASS_MAJOR].detected);
  EXPECT_EQ(state->result[QUIRAL_CLASS_MAJOR].bin, 12);
  EXPECT_EQ(state->power[12].i, state->power2[12].i);
  // A frame without detection keeps reporting the last bin, with no power.
  Detect(kNoTarget);
  EXPECT_FALSE(state->result[QUIRAL_CLASS_MAJOR].detected);
  EXPECT_EQ(state->result[QUIRAL_CLASS_MAJOR].bin, 12);
  EXPECT_EQ(+state->result[QUIRAL_CLASS_MAJOR].power, 0u);
  for (uint8_t byte : QUIRAL_Debug) {
    EXPECT_EQ(byte, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, QuiralRoadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fixed" : "Float"; });

// Zero reference (nothing corrected) and k = 0 (the DC map outputs the
// frame-to-frame difference): after the two copy frames bin 9 steps to
// (100, 0), a power of 10000.
class QuiralPlainPowerTest : public CoreFixture {
 protected:
  QuiralPlainPowerTest() {
    params->nskipbins_to_detzone = 4;
    params->nbins_in_detzone = 14;
    params->rangedoppler_wait_for_full_buffer = 1;
    state->detector_type[0] = state->detector_type[1] = 2;
    quiral_init(state.get());
  }

  void RunSteppedFrames(uint32_t presence) {
    quiral_sample_t input[QUIRAL_NUM_BINS] = {};
    RunFrame(input, presence);
    RunFrame(input, presence);
    input[9] = {100, 0};
    RunFrame(input, presence);
  }
};

// While the ring fills, presence states from 2 on scale the plain power by
// the multiplier, wrapping at 32 bits.
TEST_F(QuiralPlainPowerTest, PresenceStatesScaleThePowerByTheMultiplier) {
  struct Case {
    uint32_t presence, multiplier, power;
  } cases[] = {
      {0, 3, 10000}, {1, 3, 10000}, {2, 3, 30000}, {4, 3, 30000},
      {3, 1u << 19, 947912704},  // 10000 * 2^19 modulo 2^32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presence);
    quiral_init(state.get());
    state->rangedoppler.power_multiplier = c.multiplier;
    RunSteppedFrames(c.presence);
    EXPECT_EQ(QUIRAL_power_data[9], c.power);
    EXPECT_EQ(QUIRAL_power_data[18 + 9], 0u);  // only the range-Doppler path writes it
    EXPECT_EQ(static_cast<uint32_t>(state->power[9].i), c.power);
    EXPECT_EQ(static_cast<uint32_t>(state->power2[9].i), c.power);
  }
}

// The chip's road searches major detections only, on the thresholds of
// state 2, whatever the presence state.
TEST_F(QuiralPlainPowerTest, ChipRoadSearchesMajorsOnTheNoPresenceRow) {
  for (int row = 0; row < QUIRAL_NUM_THRESHOLD_ROWS; ++row) {
    for (int bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
      params->threshold[row][QUIRAL_CLASS_MINOR][bin] = 0;
      params->threshold[row][QUIRAL_CLASS_MAJOR][bin] = row == 0 ? 5000 : 50000;
    }
  }
  quiral_sample_t input[QUIRAL_NUM_BINS] = {};
  for (int frame = 0; frame < 3; ++frame) {
    input[9] = {static_cast<int16_t>(frame == 2 ? 100 : 0), 0};
    state->presence_state = 3;
    std::memcpy(state->input, input, sizeof input);
    quiral_prepare_process(state.get());
    quiral_process_j5(state.get());
  }
  EXPECT_EQ(state->frame_counter, 3);
  EXPECT_EQ(state->baseband[9].i, 100);
  EXPECT_FALSE(state->result[QUIRAL_CLASS_MINOR].detected);
  EXPECT_TRUE(state->result[QUIRAL_CLASS_MAJOR].detected);
  EXPECT_EQ(state->result[QUIRAL_CLASS_MAJOR].bin, 9);
  EXPECT_EQ(+state->result[QUIRAL_CLASS_MAJOR].power, 10000u);
}

// Seeded random parameter blocks, work areas and samples: the sanitizers
// catch any undefined behaviour or access outside the record.
TEST(QuiralFuzzTest, RandomBlocksStatesSlotsAndSamplesStayWithinTheRecord) {
  std::mt19937 random(4444);
  auto byte = [&] { return static_cast<uint8_t>(random()); };
  auto sample = [&] { return static_cast<int16_t>(random() % 8 == 0 ? -32768 : static_cast<int16_t>(random())); };
  for (int round = 0; round < 200; ++round) {
    QuiralTest::ClearSharedBlocks();
    auto state = std::make_unique<quiral_v2_state>();
    auto params = std::make_unique<quiral_parameters_t>();
    auto* raw = reinterpret_cast<uint8_t*>(params.get());
    for (size_t n = 0; n < sizeof *params; ++n) {
      raw[n] = byte();
    }
    state->parameters = params.get();
    state->detector_type[0] = random() % 3;
    state->detector_type[1] = random() % 3;
    quiral_init(state.get());
    rangedoppler_work_t& work = state->rangedoppler;
    work.window1_start = static_cast<uint16_t>(random());
    work.window1_end = static_cast<uint16_t>(random() % 80);
    work.window2_start = static_cast<uint16_t>(random() % 70);
    work.window2_end = static_cast<uint16_t>(random());
    work.power_multiplier = random();
    work.normalise = random() % 2;
    for (int frame = 0; frame < 40; ++frame) {
      state->presence_state = random() % 5;
      state->active_slot = random() % 2;
      for (auto& input : state->input) {
        input = {sample(), sample()};
      }
      if (random() % 10 == 0) {
        state->dcmap_counter = byte();
      }
      quiral_prepare_process(state.get());
      quiral_process_host(state.get());
      quiral_process_j5(state.get());
    }
  }
}

TEST(QuiralFuzzTest, RandomTablesAndBinsKeepTheMachineInItsStates) {
  std::mt19937 random(4445);
  for (int round = 0; round < 100; ++round) {
    Quiral::StateMachineParameters p;
    p.initialCountdown = static_cast<int32_t>(random() % 4);
    for (int s = 0; s < 5; ++s) {
      for (int t = 0; t < 5; ++t) {
        // Now and then a negative N: 65535 when read as unsigned.
        const int16_t n = random() % 40 == 0 ? -1 : static_cast<int16_t>(random() % 12);
        p.mnTable[s][t] = {static_cast<int16_t>(random() % 12), n};
        const float low = static_cast<float>(random() % 40) / 4.0f - 5.0f;
        p.rangeTable[s][t] = {low, low + static_cast<float>(random() % 40) / 4.0f};
      }
      p.farFirst[s] = random() % 2;
      p.trackFilterCoefficients[s] = static_cast<float>(random() % 100) / 100.0f;
    }
    p.step = 0.25f;
    p.defaultDistance = random() % 2;
    Quiral::EmbeddedStateMachineWrapper machine(p);
    for (int frame = 0; frame < 200; ++frame) {
      float confidence = 0.0f;
      const auto minor = static_cast<uint8_t>(random());
      const auto major = static_cast<uint8_t>(random());
      const Quiral::State state = machine.RunAndGetState(random() % 2, random() % 2, minor, major, confidence);
      ASSERT_LE(static_cast<uint32_t>(state), 4u);
      ASSERT_TRUE(std::isfinite(confidence));
      ASSERT_TRUE(std::isfinite(machine.GetDistance(major, minor)));
    }
  }
}

}  // namespace
