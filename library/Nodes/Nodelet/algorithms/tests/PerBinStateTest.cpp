// Static removal and IIR smoothing: the warm-up they share and their
// per-bin arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "NodeletTestSupport.h"
#include "Nodes/Nodelet/algorithms/iir_smoothing.h"
#include "Nodes/Nodelet/algorithms/staticremoval.h"

namespace {

using NodeletTest::Config;
using NodeletTest::Sample;

// The entry points of one stage as a table, so that RunBin can drive both stages although their
// context types differ. The signatures must match those of the nodelet functions exactly.
template <typename Context>
struct Stage {
  void (*setParameters)(Context*, const rw_config_t*);
  void (*prepareFrame)(Context*, const rw_config_t*);
  void (*process)(Context*, const rw_config_t*, nodelet_sample_t*);
};

const Stage<staticremoval_context_t> kStaticRemoval{staticremoval_set_parameters, staticremoval_prepare_frame,
                                                    staticremoval_process};
const Stage<iir_smoothing_context_t> kSmoothing{iir_smoothing_set_parameters, iir_smoothing_prepare_frame,
                                                iir_smoothing_process};

// Runs frames of one bin (bin 3, I = value, Q = -value) through a fresh
// context; returns the I outputs.
template <typename Context>
std::vector<int16_t> RunBin(const Stage<Context>& stage, const rw_config_t* config, const std::vector<int16_t>& frames,
                            Context& ctx) {
  // Parameters are set once, before the first frame, because the warm-up count has to survive from
  // frame to frame; prepareFrame then runs before each value and lowers it.
  stage.setParameters(&ctx, config);
  std::vector<int16_t> out;
  for (int16_t value : frames) {
    stage.prepareFrame(&ctx, config);
    nodelet_sample_t sample = Sample(3, value, static_cast<int16_t>(-value));
    sample.detection_power = 0xA1B2C3D4;
    sample.detection_bin = 0x55;
    sample.detection = 0x66;
    stage.process(&ctx, config, &sample);
    EXPECT_EQ(+sample.detection_power, 0xA1B2C3D4u);
    EXPECT_EQ(+sample.detection_bin, 0x55);
    EXPECT_EQ(+sample.detection, 0x66);
    out.push_back(sample.i);
  }
  return out;
}

// For callers that need the outputs only; the overload above leaves the context with the caller,
// who can then inspect the state.
template <typename Context>
std::vector<int16_t> RunBin(const Stage<Context>& stage, const rw_config_t* config,
                            const std::vector<int16_t>& frames) {
  Context ctx{};
  return RunBin(stage, config, frames, ctx);
}

// The count is lowered before the frame is processed, hence count minus one. With 3, the first two
// frames see 2 and 1 and only load the state; the third sees 0 and static removal gives 100 - 40 =
// 60. A count of 0 stays 0 instead of wrapping to 255, so it acts like 1.
TEST(NodeletWarmUp, LoadsTheStateForCountMinusOneFramesAndOutputsZero) {
  struct Case {
    uint8_t count;
    std::vector<int16_t> staticRemoval, smoothing;
  };
  // Inputs 10, 40, 100; static removal with weight 1 outputs the change
  // since the state, smoothing with A = B = 1 outputs twice the input.
  const Case cases[] = {
      {0, {10, 30, 60}, {20, 80, 200}},
      {1, {10, 30, 60}, {20, 80, 200}},
      {2, {0, 30, 60}, {0, 80, 200}},
      {3, {0, 0, 60}, {0, 0, 200}},
  };
  for (const Case& c : cases) {
    Config config;
    config->StaticRemovalInitFrames = c.count;
    config->StaticRemovalWeightFactor = 1;
    config->IIRInitFilter = c.count;
    config->IIRWeightA = 1;
    config->IIRWeightB = 1;
    EXPECT_EQ(RunBin(kStaticRemoval, config.get(), {10, 40, 100}), c.staticRemoval) << int(c.count);
    EXPECT_EQ(RunBin(kSmoothing, config.get(), {10, 40, 100}), c.smoothing) << int(c.count);
  }
}

TEST(StaticRemoval, BackgroundRoundsAwayFromZeroAndLagsTheOutput) {
  Config config;
  config->StaticRemovalWeightFactor = 2;
  staticremoval_context_t ctx{};
  // Background 0, sample -3: (-3 - 1) / 2 = -2; the output uses the old one.
  EXPECT_EQ(RunBin(kStaticRemoval, config.get(), {-3, -3}, ctx), (std::vector<int16_t>{-3, -1}));
  EXPECT_EQ(ctx.background[3].i, -3);  // (-2 - 3 - 1) / 2
  EXPECT_EQ(ctx.background[3].q, 3);
  // A neighbouring bin that got no sample keeps its zero background.
  EXPECT_EQ(ctx.background[2].i, 0);
}

TEST(StaticRemoval, OutputShiftSaturatesToASignedByteElseTheDifferenceWraps) {
  struct Case {
    uint8_t shift;
    int16_t background, sample, expected;
  };
  // With shift 2, 1000 becomes 250 and saturates to 127, while -7 becomes -2, where a division
  // would give -1. C leaves a shift by 40 undefined for a 32-bit value, so the results -1 and 0
  // need the count to be bounded first.
  const Case cases[] = {
      {2, 0, 1000, 127},    {2, 0, -1000, -128}, {2, 0, -7, -2},  // arithmetic shift
      {0, -30000, 30000, -5536},                                  // 60000 wraps in 16 bits
      {40, 0, -5, -1},      {40, 0, 5, 0},                        // any large shift leaves the sign
  };
  for (const Case& c : cases) {
    Config config;
    config->StaticRemovalWeightFactor = 1;
    config->StaticRemovalSampleShift = c.shift;
    staticremoval_context_t ctx{};
    // The state is seeded by hand and process called without any setup. This works because the
    // zeroed context has no warm-up frames left; otherwise the sample would only be loaded and
    // leave as 0.
    ctx.background[0] = {c.background, c.background};
    nodelet_sample_t sample = Sample(0, c.sample, c.sample);
    staticremoval_process(&ctx, config.get(), &sample);
    EXPECT_EQ(+sample.i, c.expected) << int(c.shift) << " " << c.background << " " << c.sample;
    EXPECT_EQ(+sample.q, c.expected);
    EXPECT_EQ(ctx.background[0].i, c.sample);  // weight 1 takes the sample
  }
}

TEST(IirSmoothing, FiltersTwiceTheSampleWithRounding) {
  struct Case {
    uint8_t a, b;
    int16_t state, sample, expected;
  };
  // The offset is half of A and takes the sign of the sum, which is why 10 and -10 give 5 and -5.
  // The sample counts twice, so with A = B = 1 an input above 16383 no longer fits 16 bits.
  const Case cases[] = {
      {4, 1, 0, 10, 5},         // (20 + 2) / 4
      {4, 1, 0, -10, -5},       // (-20 - 2) / 4
      {128, 1, 0, 32, 1},       // the offset 64 lifts 64 / 128 to 1
      {4, 0, 1000, 50, 1000},   // B = 0 holds the state
      {1, 1, 0, 20000, -25536}, // 40000 wraps in 16 bits
  };
  for (const Case& c : cases) {
    Config config;
    config->IIRWeightA = c.a;
    config->IIRWeightB = c.b;
    iir_smoothing_context_t ctx{};
    ctx.smoothed[5] = {c.state, c.state};
    nodelet_sample_t sample = Sample(5, c.sample, c.sample);
    iir_smoothing_process(&ctx, config.get(), &sample);
    EXPECT_EQ(+sample.i, c.expected) << int(c.a) << "/" << int(c.b) << " " << c.state << " " << c.sample;
    EXPECT_EQ(+sample.q, c.expected);
    // The state is the output itself, so a wrapped result such as -25536 is also what the next
    // frame starts from.
    EXPECT_EQ(ctx.smoothed[5].i, c.expected);
  }
}

}  // namespace
