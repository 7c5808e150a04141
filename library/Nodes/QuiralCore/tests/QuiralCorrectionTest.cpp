// Reference magnitude, amplitude learning and the two correction paths.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "QuiralCoreFixture.h"

namespace {

using QuiralTest::CoreFixture;

TEST(QuiralSqrtTest, IsTheFloorOfTheSquareRootOverTheWholeRange) {
  std::vector<uint32_t> values = {0u, 1u, 2u, 3u, 4u, (1u << 30) - 1, 1u << 30, (1u << 30) + 1, 0x7fffffffu,
                                  0x80000000u, 0xfffe0001u, 0xfffe0000u, 0xffffffffu};
  for (uint32_t r = 0; r < 65536; r += 97) {  // squares and their neighbours
    values.push_back(r * r);
    values.push_back(r * r + 2 * r);  // (r + 1)^2 - 1
  }
  std::mt19937 random(44);
  for (int n = 0; n < 20000; ++n) {
    values.push_back(random());
  }
  for (uint32_t m : values) {
    const uint64_t root = quiral_sqrt_u32(m);
    EXPECT_LE(root * root, m) << m;
    EXPECT_GT((root + 1) * (root + 1), m) << m;
  }
}

class QuiralCorrectionTest : public CoreFixture, public ::testing::WithParamInterface<bool> {
 protected:
  QuiralCorrectionTest() {
    params->pn_ref_bin = 5;
    params->float_correction[0] = params->float_correction[1] = GetParam() ? 1 : 0;
    state->detector_type[0] = state->detector_type[1] = QUIRAL_DETECTOR_TYPE_POWER_ONLY;
    quiral_init(state.get());
  }

  // A frame whose reference bin holds ref and bin 9 holds other.
  void Frame(quiral_sample_t ref, quiral_sample_t other) {
    quiral_sample_t input[QUIRAL_NUM_BINS] = {};
    input[5] = ref;
    input[9] = other;
    RunFrame(input, 2);
  }
};

TEST_P(QuiralCorrectionTest, LearnsTheAmplitudeOnTwoFramesThenRotatesAndScalesOntoIt) {
  Frame({300, 400}, {0, 0});
  Frame({600, 800}, {0, 0});  // second learning frame: 1000
  EXPECT_EQ(+params->pn_corr_amp_ref, 1000);
  Frame({30, 40}, {-40, 30});  // frozen from now on
  EXPECT_EQ(+params->pn_corr_amp_ref, 1000);
  EXPECT_FLOAT_EQ(state->learned_amplitude, 1000.0f);
  EXPECT_EQ(state->ref_magnitude, 50);
  // The reference lands on the real axis at the learned amplitude; a sample
  // 90 degrees ahead of it on the imaginary axis.
  EXPECT_EQ(state->corrected[5].i, 1000);
  EXPECT_EQ(state->corrected[5].q, 0);
  EXPECT_EQ(state->corrected[9].i, 0);
  EXPECT_EQ(state->corrected[9].q, 1000);
  // Bins without signal stay zero.
  EXPECT_EQ(state->corrected[0].i, 0);
}

TEST_P(QuiralCorrectionTest, AZeroReferenceLeavesSamplesUncorrectedAndLearnsZero) {
  params->pn_corr_amp_ref = 777;
  Frame({0, 0}, {-123, 45});
  EXPECT_EQ(+params->pn_corr_amp_ref, 0);
  EXPECT_EQ(state->corrected[9].i, -123);
  EXPECT_EQ(state->corrected[9].q, 45);
}

INSTANTIATE_TEST_SUITE_P(Paths, QuiralCorrectionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Float" : "Integer"; });

// Reference (3, 4) learned as amplitude 5; bin 9 holds (1, 0). The integer
// path truncates both parts to 0, the float one rounds 0.6 and -0.8 away.
using QuiralCorrectionPathTest = CoreFixture;

TEST_F(QuiralCorrectionPathTest, EachSlotCorrectsByItsOwnPathAndTheChipRoadAlwaysByIntegers) {
  params->pn_ref_bin = 5;
  params->float_correction[0] = 0;
  params->float_correction[1] = 1;
  state->detector_type[0] = state->detector_type[1] = QUIRAL_DETECTOR_TYPE_POWER_ONLY;
  quiral_init(state.get());
  quiral_sample_t input[QUIRAL_NUM_BINS] = {};
  input[5] = {3, 4};
  input[9] = {1, 0};
  struct Step {
    uint32_t slot;
    int16_t i, q;
  } steps[] = {{1, 1, -1}, {1, 1, -1}, {0, 0, 0}, {0, 0, 0}, {1, 1, -1}};
  for (const Step& step : steps) {
    RunFrame(input, 2, step.slot);
    EXPECT_EQ(state->corrected[9].i, step.i) << step.slot;
    EXPECT_EQ(state->corrected[9].q, step.q) << step.slot;
  }
  quiral_process_j5(state.get());  // slot 1 is on the float path, the chip's road is not
  EXPECT_EQ(state->corrected[9].i, 0);
  EXPECT_EQ(state->corrected[9].q, 0);
}

using QuiralIntegerCorrectionTest = CoreFixture;

TEST_F(QuiralIntegerCorrectionTest, TruncatesEachDivisionAndNarrowsTo16Bits) {
  params->float_correction[1] = 0;
  state->ref_sample = {3, 4};
  state->ref_magnitude = 5;
  struct Case {
    uint16_t amp;
    quiral_sample32_t in;
    int32_t i, q;
  } cases[] = {
      // (3*7 + 4*1) / 5 = 5, 5 * 9 / 5 = 9;  (3*1 - 4*7) / 5 = -5, -5 * 9 / 5 = -9
      {9, {7, 1}, 9, -9},
      // (6 - 4) / 5 = 0 and (-3 - 8) / 5 = -2, -18 / 5 = -3: each division truncates toward zero
      {9, {2, -1}, 0, -3},
      // 2200 * 40000 / 5 = 17600000 and 400 * 40000 / 5 = 3200000 keep their low 16 bits
      {40000, {1000, 2000}, -29184, -11264},
  };
  for (const Case& c : cases) {
    params->pn_corr_amp_ref = c.amp;
    state->sample = c.in;
    quiral_apncorr_sample(state.get(), 3);
    EXPECT_EQ(state->sample.i, c.i) << c.amp << " " << c.in.i << "," << c.in.q;
    EXPECT_EQ(state->sample.q, c.q) << c.amp << " " << c.in.i << "," << c.in.q;
    EXPECT_EQ(state->corrected[3].i, static_cast<int16_t>(c.i));
  }
}

}  // namespace
