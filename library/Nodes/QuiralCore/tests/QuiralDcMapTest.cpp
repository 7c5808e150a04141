// Copy mode after init and slot changes, and the estimate's rounding.
#include <cstdint>

#include "QuiralCoreFixture.h"

namespace {

using QuiralTest::CoreFixture;

// Reference bin 0 held at zero: no correction, the DC map alone shapes the output.
class QuiralDcMapTest : public CoreFixture {
 protected:
  QuiralDcMapTest() {
    state->detector_type[0] = state->detector_type[1] = QUIRAL_DETECTOR_TYPE_POWER_ONLY;
    quiral_init(state.get());
  }

  quiral_sample32_t Frame(int16_t i, int16_t q, uint32_t slot = 1) {
    quiral_sample_t input[QUIRAL_NUM_BINS] = {};
    input[7] = {i, q};
    RunFrame(input, 2, slot);
    return state->baseband[7];
  }
};

TEST_F(QuiralDcMapTest, ExponentZeroOutputsTheFrameToFrameDifferenceAfterTwoCopyFrames) {
  params->dc_estim_coeff_factor[2] = 0;
  EXPECT_EQ(Frame(100, -50).i, 0);
  EXPECT_EQ(Frame(120, -40).i, 0);
  EXPECT_EQ(state->power[7].i, 0);
  const quiral_sample32_t third = Frame(130, -45);
  EXPECT_EQ(third.i, 10);
  EXPECT_EQ(third.q, -5);
  EXPECT_EQ(state->power[7].i, 125);
  EXPECT_EQ(Frame(100, 0).i, -30);
}

TEST_F(QuiralDcMapTest, ASlotChangeReseedsInThatFrameOnly) {
  params->dc_estim_coeff_factor[2] = 0;
  Frame(10, 0);
  Frame(20, 0);
  EXPECT_EQ(Frame(35, 0).i, 15);
  EXPECT_EQ(Frame(50, 0, 0).i, 0);
  EXPECT_EQ(Frame(51, 0, 0).i, 1);
  EXPECT_EQ(Frame(60, 0, 0).i, 9);
}

using QuiralDcEstimateTest = CoreFixture;

TEST_F(QuiralDcEstimateTest, MovesByOneOverTwoToTheKRoundedAwayFromZero) {
  state->presence_state = 3;
  struct Case {
    uint8_t k;
    int32_t estimate, sample, expected;
  } cases[] = {
      {3, 0, 4, 1},     // (0 + 4 + 4) / 8
      {3, 0, 3, 0},     // 7 / 8 truncates
      {3, 0, -4, -1},   // (-4 - 4) / 8
      {3, 0, -3, 0},
      {3, 100, 0, 88},  // (700 + 4) / 8
      {0, 100, -7, -7}, // follows the sample at once
      // Beyond 16 bits the new estimate keeps its low 16 bits: 250028671 -> 8831.
      {3, 32767, 2000000000, 8831},
      // Exponents of 8 and more would make the 8-bit coefficient 0: they act as 7.
      {7, 0, 1000, 8},
      {8, 0, 1000, 8},
      {200, 0, 1000, 8},
  };
  for (const Case& c : cases) {
    params->dc_estim_coeff_factor[3] = c.k;
    state->dcmap[4] = {c.estimate, c.estimate};
    state->pre_dc_sample = {c.sample, c.sample};
    dcmap_update(state.get(), 4);
    EXPECT_EQ(state->dcmap[4].i, c.expected) << int(c.k) << " " << c.estimate << " " << c.sample;
    EXPECT_EQ(state->dcmap[4].q, c.expected);
  }
}

}  // namespace
