#include <gtest/gtest.h>

#include <vector>

#include "NodeletTestSupport.h"
#include "Nodes/Nodelet/algorithms/apn.h"

namespace {

using NodeletTest::Config;
using NodeletTest::Sample;

struct IQ {
  int16_t i, q;
  bool operator==(const IQ& other) const { return i == other.i && q == other.q; }
};

std::ostream& operator<<(std::ostream& out, const IQ& value) { return out << "(" << value.i << ", " << value.q << ")"; }

class ApnTest : public ::testing::Test {
 protected:
  ApnTest() {
    config->Enable = 1;
    config->RefBin = 2;
  }

  // One frame of bins 0 .. n-1; returns the corrected values.
  std::vector<IQ> Frame(const std::vector<IQ>& bins) {
    apn_prepare_frame(&ctx, config.get());
    std::vector<IQ> out;
    for (size_t bin = 0; bin < bins.size(); ++bin) {
      nodelet_sample_t sample = Sample(static_cast<uint8_t>(bin), bins[bin].i, bins[bin].q);
      apn_process(&ctx, config.get(), &sample);
      out.push_back({sample.i, sample.q});
    }
    return out;
  }

  Config config;
  apn_context_t ctx{};
};

TEST_F(ApnTest, DisabledPassesEverythingAndKeepsTheContextZero) {
  config->Enable = 0;
  apn_set_parameters(&ctx, config.get());
  const std::vector<IQ> frame = {{7, -7}, {1, 2}, {3, 4}, {4, 3}};
  EXPECT_EQ(Frame(frame), frame);
  EXPECT_EQ(Frame(frame), frame);
  // Member by member: the padding byte at the end holds no state.
  EXPECT_EQ(ctx.magnitude_target, 0);
  EXPECT_EQ(ctx.magnitude, 0);
  EXPECT_EQ(ctx.ref_i, 0);
  EXPECT_EQ(ctx.ref_q, 0);
  EXPECT_EQ(ctx.capture_frames, 0);
}

TEST_F(ApnTest, RotatesOntoTheReferenceAndScalesToTheTarget) {
  apn_set_parameters(&ctx, config.get());
  // Bins below the reference pass until a reference exists; from it on the
  // current frame's reference (3, 4) with target 5 applies.
  EXPECT_EQ(Frame({{7, 7}, {4, 3}, {3, 4}, {4, 3}}), (std::vector<IQ>{{7, 7}, {4, 3}, {5, 0}, {4, -1}}));
  // The next frame's bins below the reference still use the previous one.
  EXPECT_EQ(Frame({{4, 3}, {-4, -3}, {6, 8}}), (std::vector<IQ>{{4, -1}, {-4, 1}, {10, 0}}));
  EXPECT_EQ(ctx.magnitude_target, 10);
}

TEST_F(ApnTest, TargetIsCapturedInTheFirstTwoFramesOnly) {
  apn_set_parameters(&ctx, config.get());
  // Frame 2's zero reference becomes the target and leaves frame 2 itself
  // unchanged; from then on every corrected sample is 0.
  Frame({{0, 0}, {0, 0}, {3, 4}});  // target 5
  EXPECT_EQ(Frame({{5, 5}, {0, 0}, {0, 0}, {4, 3}}), (std::vector<IQ>{{7, -1}, {0, 0}, {0, 0}, {4, 3}}));
  EXPECT_EQ(Frame({{4, 3}, {0, 0}, {6, 8}, {4, 3}}), (std::vector<IQ>{{4, 3}, {0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(ctx.magnitude_target, 0);
  EXPECT_EQ(ctx.magnitude, 10);
}

TEST_F(ApnTest, MagnitudeIsTheExactIntegerSquareRoot) {
  struct Case {
    int16_t i, q;
    uint16_t magnitude;
  };
  const Case cases[] = {{0, 0, 0},     {1, 0, 1},          {1, 1, 1},          {3, 4, 5},        {-3, -4, 5},
                        {0, 255, 255}, {-32768, -32768, 46340}, {32767, 32767, 46339}, {-32768, 0, 32768}};
  for (const Case& c : cases) {
    nodelet_sample_t sample = Sample(config->RefBin, c.i, c.q);
    apn_process(&ctx, config.get(), &sample);
    EXPECT_EQ(ctx.magnitude, c.magnitude) << c.i << ", " << c.q;
  }
}

}  // namespace
