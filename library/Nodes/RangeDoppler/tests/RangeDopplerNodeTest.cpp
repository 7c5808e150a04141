/*
 * Drives the range-Doppler node the way a flow would: parameters are built and configured, a
 * slow-time block is written into the input slot, Process runs, and the arrays in the output slot
 * are read back. Spectra are checked against a direct double-precision transform or against tones
 * whose peak bin and power follow by hand. Other tests cover the map gathered over a cycle of
 * range bins, the error texts and the size records. The map tests depend on state kept between
 * Process calls, so they feed the bins of a cycle in ascending order to one node.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/RangeDoppler/MTIPostScalingNode.h"
#include "Nodes/RangeDoppler/RangeDopplerNode.h"
#include "Nodes/RangeDoppler/tests/RangeDopplerTestSupport.h"

extern "C" const char size_info_rangeDoppler[];
extern "C" const char size_info_mtiPostScaling[];

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kWinType = "FFTwinType"_id;
constexpr uint32_t kDCRemoval = "EnableDCRemoval"_id;
constexpr uint32_t kTaper = 0xc956bcc8;
constexpr uint32_t kNormalization = "NormalizationFactor"_id;
constexpr uint32_t kOutputPower = 0x0d5e1eaf;
constexpr uint32_t kOutput2D = "OutputRangeDoppler2D"_id;

// Tests fill this by position, as in {1, false, 0.0f, 1.0f, power, false}, so reordering or
// inserting a field changes what they ask for, often without a compile error. An empty {} means
// power output, no map and a normalisation of 1.
struct Options {
  int32_t window = 0;
  bool dcRemoval = false;
  float taper = 0.0f;
  float normalization = 1.0f;
  bool power = true;
  bool map = false;
};

TestParameterSet Parameters(const RangeDopplerGeometry& g, const Options& o) {
  TestParameterSet set = RangeDopplerParameters(g);
  set.Set(kNodeSection, kWinType, Int32Value({o.window}))
      .Set(kNodeSection, kDCRemoval, BoolValue({o.dcRemoval}))
      .Set(kNodeSection, kTaper, FloatValue({o.taper}))
      .Set(kNodeSection, kNormalization, FloatValue({o.normalization}))
      .Set(kNodeSection, kOutputPower, BoolValue({o.power}))
      .Set(kNodeSection, kOutput2D, BoolValue({o.map}));
  return set;
}

// X[k] = sum_n w[n] x[n] e^(-j 2 pi k n / N) in double precision, the window scaled by its sum.
std::vector<std::complex<double>> ReferenceSpectrum(const std::vector<std::complex<float>>& x,
                                                    const std::vector<double>& window, std::size_t n) {
  // Dividing the weights by this sum makes the gain independent of the window: a lone tone of
  // amplitude 2 that falls on a bin gives |X| = 2 there.
  double sum = 0.0;
  for (const double w : window) {
    sum += w;
  }
  std::vector<std::complex<double>> spectrum(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Ends at the block length instead of n, so the padding counts as zeros. The window needs a
    // weight for every sample, because it is indexed by t.
    for (std::size_t t = 0; t < x.size(); ++t) {
      const double phase = -2.0 * M_PI * static_cast<double>(k * t) / static_cast<double>(n);
      spectrum[k] += std::complex<double>(x[t]) * (window[t] / sum) * std::polar(1.0, phase);
    }
  }
  return spectrum;
}

std::vector<float> Row(NodeUnderTest& node, uint32_t array) {
  return ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_RANGEDOPPLER, array);
}

TEST(RangeDopplerNodeTest, ZeroPaddedHannSpectrumMatchesADirectTransform) {
  // 48 samples of two tones, padded to 64, Hann window, normalised by its sum; complex and power output.
  auto samples = Tone(48, 6.0, 1.0f);
  // Six turns over 48 samples fall exactly on bin 8 of 64, while -10 turns give -10 * 64 / 48 =
  // -13.3, between two bins, so leakage is compared as well.
  const auto second = Tone(48, -10.0, 0.25f);
  for (std::size_t t = 0; t < samples.size(); ++t) {
    samples[t] += second[t] + std::complex<float>(0.5f, -0.25f);
  }
  std::vector<double> hann(48);
  for (std::size_t j = 0; j < 48; ++j) {
    // Using j + 1 over 49 keeps both end weights above zero, so the first and last samples still
    // contribute.
    hann[j] = 0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(j + 1) / 49.0));
  }
  const auto reference = ReferenceSpectrum(samples, hann, 64);
  for (const bool power : {false, true}) {
    NodeUnderTest node("rangeDoppler");
    node.Configure(Parameters({48, 64}, {1, false, 0.0f, 1.0f, power, false}));
    WriteBlock(node.In(), 5, 10, samples);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(ReadValues<int32_t>(node.Out(), SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RANGEBIN_INT32),
              std::vector<int32_t>{5});
    const auto row = Row(node, power ? ARRAY_SEMANTIC_RD_POWER : ARRAY_SEMANTIC_RD_COMPLEX);
    // A complex row interleaves real and imaginary parts, so 64 bins take 128 floats, while the
    // power row has one float per bin.
    EXPECT_EQ(ReadShape(node.Out(), SIGNAL_SEMANTIC_RANGEDOPPLER,
                        power ? ARRAY_SEMANTIC_RD_POWER : ARRAY_SEMANTIC_RD_COMPLEX),
              (std::vector<uint16_t>{1, static_cast<uint16_t>(power ? 64 : 128)}));
    for (std::size_t k = 0; k < 64; ++k) {
      if (power) {
        EXPECT_NEAR(row[k], std::norm(reference[k]), 1e-5) << k;
      } else {
        EXPECT_NEAR(row[2 * k], reference[k].real(), 1e-5) << k;
        EXPECT_NEAR(row[2 * k + 1], reference[k].imag(), 1e-5) << k;
      }
    }
  }
}

TEST(RangeDopplerNodeTest, DCRemovalLeavesNothingOfAConstantBlock) {
  // The mean has to go before the window is applied: a Hann-weighted constant also spreads into
  // the bins beside 0, and subtracting a mean afterwards would leave those standing.
  for (const int32_t window : {0, 1, 2}) {
    NodeUnderTest node("rangeDoppler_16");
    node.Configure(Parameters({16, 16}, {window, true, 50.0f, 2.0f, true, false}));
    WriteBlock(node.In(), 0, 1, std::vector<std::complex<float>>(16, {3.0f, -7.0f}));
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    for (const float value : Row(node, ARRAY_SEMANTIC_RD_POWER)) {
      EXPECT_NEAR(value, 0.0f, 1e-9f) << "window " << window;
    }
  }
  // With a tone the gain is the normalisation over the window sum: amplitude * factor.
  NodeUnderTest node("rangeDoppler_16");
  node.Configure(Parameters({16, 16}, {0, true, 0.0f, 2.0f, true, false}));
  WriteBlock(node.In(), 0, 1, Tone(16, 3.0, 1.5f));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // Three whole turns average to zero, so DC removal leaves the tone alone, and bin 3 holds (1.5 *
  // 2)^2 = 9.
  EXPECT_NEAR(Row(node, ARRAY_SEMANTIC_RD_POWER)[3], 9.0f, 1e-4f);
}

TEST(RangeDopplerNodeTest, EveryRegisteredLengthFindsTheToneInItsBin) {
  for (const int32_t n : {16, 32, 64, 128, 256, 512, 1024, 2048, 4096}) {
    // The plain name takes its length from the parameters, while the suffixed one is tied to the
    // length in its name; both must give the same peaks.
    for (const std::string& name : {std::string("rangeDoppler"), "rangeDoppler_" + std::to_string(n)}) {
      NodeUnderTest node(name.c_str());
      node.Configure(Parameters({16, n}, {}));
      // 3 turns over 16 samples land on bin 3 N / 16 of the padded transform; -2 turns on N - 2 N / 16.
      auto samples = Tone(16, 3.0, 2.0f);
      WriteBlock(node.In(), 0, 1, samples);
      ASSERT_EQ(node.Process(), ProcessResult::Continue) << name;
      auto row = Row(node, ARRAY_SEMANTIC_RD_POWER);
      ASSERT_EQ(row.size(), static_cast<std::size_t>(n));
      // For n = 64 this peak is at 3 * 64 / 16 = 12 and the later one at 64 - 8 = 56. The
      // divisions are exact because the lengths are multiples of 16.
      EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), 3 * n / 16) << name;
      EXPECT_NEAR(row[3 * n / 16], 4.0f, 1e-4f) << name;
      WriteBlock(node.In(), 0, 1, Tone(16, -2.0, 1.0f));
      ASSERT_EQ(node.Process(), ProcessResult::Continue) << name;
      row = Row(node, ARRAY_SEMANTIC_RD_POWER);
      EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), n - 2 * n / 16) << name;
    }
  }
}

TEST(RangeDopplerNodeTest, WholeMapComesWithTheLastBinInCentredRows) {
  for (const bool power : {true, false}) {
    // 321 is expected back as the nodelet id that accompanies the map.
    NodeUnderTest node("rangeDoppler_16", 1, 321);
    node.Configure(Parameters({16, 16}, {0, false, 0.0f, 1.0f, power, true}));
    const frameConfig geometry{true, 4, 0.5f, 0.25f, 1};
    const std::size_t rowLength = power ? 16 : 32;
    const uint32_t rowArray = power ? ARRAY_SEMANTIC_RD_POWER : ARRAY_SEMANTIC_RD_COMPLEX;
    const uint32_t mapArray = power ? ARRAY_SEMANTIC_RD_POWER_2D : ARRAY_SEMANTIC_RD_COMPLEX_2D;
    std::vector<float> expectedMap;
    for (int32_t bin = 0; bin < 4; ++bin) {
      // Bin j holds a tone of j + 1 turns: its centred power row peaks at column 8 + j + 1.
      WriteBlock(node.In(), bin, 4, Tone(16, bin + 1.0), 7, bin == 0 ? &geometry : nullptr);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      const auto row = Row(node, rowArray);
      ASSERT_EQ(row.size(), rowLength);
      // Swapping the halves puts bin 0 in the middle, so power bin 1 moves to column 8 + 1 = 9.
      // Half a complex row is 16 floats, or eight whole pairs, so no real part is split from its
      // imaginary part.
      expectedMap.insert(expectedMap.end(), row.begin() + rowLength / 2, row.end());
      expectedMap.insert(expectedMap.end(), row.begin(), row.begin() + rowLength / 2);
      const auto* frame = ReadSignalFrame(node.Out());
      // State changes go out with the block that brings the geometry and again with the bin that
      // completes the map.
      EXPECT_EQ(GetStateChanges(frame) != nullptr, bin == 0 || bin == 3) << bin;
      EXPECT_EQ(FindVariantArray(frame, SIGNAL_SEMANTIC_RANGEDOPPLER, mapArray) != nullptr, bin == 3) << bin;
    }
    EXPECT_EQ(ReadValues<uint32_t>(node.Out(), SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_NODELET_ID),
              std::vector<uint32_t>{321});
    EXPECT_EQ(ReadShape(node.Out(), SIGNAL_SEMANTIC_RANGEDOPPLER, mapArray),
              (std::vector<uint16_t>{4, static_cast<uint16_t>(rowLength)}));
    const auto map = Row(node, mapArray);
    EXPECT_EQ(map, expectedMap);
    // Complex rows are left out because their largest float is a real or imaginary part, which
    // need not belong to the strongest bin.
    if (power) {
      for (std::size_t r = 0; r < 4; ++r) {
        const auto first = map.begin() + static_cast<std::ptrdiff_t>(r * 16);
        EXPECT_EQ(std::max_element(first, first + 16) - first, static_cast<std::ptrdiff_t>(8 + r + 1));
      }
    }

    // The next cycle starts a fresh collection; geometry is not sent again.
    for (int32_t bin = 0; bin < 4; ++bin) {
      // The same geometry accompanies each block here, so this checks that an unchanged one is not
      // repeated, even with the last bin.
      WriteBlock(node.In(), bin, 4, Tone(16, 1.0), 8, &geometry);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      EXPECT_EQ(GetStateChanges(ReadSignalFrame(node.Out())), nullptr);
    }
    // Four rows and not eight, so the first cycle's rows must be gone once its map is out.
    EXPECT_EQ(Row(node, mapArray).size(), 4 * rowLength);
  }
}

TEST(RangeDopplerNodeTest, ANodeStartingMidCycleEmitsAPartialMap) {
  NodeUnderTest node("rangeDoppler_16");
  node.Configure(Parameters({16, 16}, {0, false, 0.0f, 1.0f, true, true}));
  WriteBlock(node.In(), 2, 4, Tone(16, 1.0));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  WriteBlock(node.In(), 3, 4, Tone(16, 1.0));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // The shape states the four rows of the cycle while the data holds the 2 * 16 floats collected,
  // so a reader cannot take the number of values from the shape alone.
  EXPECT_EQ(ReadShape(node.Out(), SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER_2D),
            (std::vector<uint16_t>{4, 16}));
  EXPECT_EQ(Row(node, ARRAY_SEMANTIC_RD_POWER_2D).size(), 2u * 16);

  // A cycle broken off before its last bin is dropped when the next one
  // begins: the map holds the four rows of the whole cycle, bin r peaking at
  // column 8 + r + 1.
  for (const int32_t bin : {0, 1, 0, 1, 2, 3}) {
    WriteBlock(node.In(), bin, 4, Tone(16, bin + 1.0));
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
  }
  // Keeping the two rows of the broken-off cycle would give 6 * 16 = 96 values instead of 64.
  const auto map = Row(node, ARRAY_SEMANTIC_RD_POWER_2D);
  ASSERT_EQ(map.size(), 4u * 16);
  for (std::size_t r = 0; r < 4; ++r) {
    const auto first = map.begin() + static_cast<std::ptrdiff_t>(r * 16);
    EXPECT_EQ(std::max_element(first, first + 16) - first, static_cast<std::ptrdiff_t>(8 + r + 1)) << r;
  }
}

// One refused setup: write fills the input slot of a node made from the other fields, and error is
// the complete expected text, not a fragment.
struct ErrorCase {
  const char* name;
  const char* node;
  RangeDopplerGeometry geometry;
  Options options;
  std::function<void(SignalFrame&)> write;
  std::string error;
};

TEST(RangeDopplerNodeTest, BadConfigurationsAndFramesAreRefused) {
  const auto block = [](int32_t length) {
    return [length](SignalFrame& slot) { WriteBlock(slot, 0, 2, Tone(length, 1.0)); };
  };
  // In the first case the 64-sample block matches NumFrames, which leaves the FFT size of 128
  // against the node's 64 as the mismatch. In the sixth, 16 samples fit the transform but not the
  // window of 8. A count of 65536 bins is one more than a 16-bit shape entry can hold.
  const ErrorCase cases[] = {
      {"length mismatch", "rangeDoppler_64", {64, 128}, {}, block(64),
       "fftsize in parameter file not matching specified rangedopplernode with fftsize=64"},
      {"unsupported length", "rangeDoppler", {16, 100}, {}, block(16), "fftsize not supported in rangedoppler node"},
      {"too long", "rangeDoppler", {16, 8192}, {}, block(16), "fftsize too big"},
      {"unknown window", "rangeDoppler_16", {16, 16}, {5}, block(16), "unrecognized fftwinType"},
      {"window longer than the transform", "rangeDoppler_16", {32, 16}, {}, block(16),
       "rangeDoppler: NumFrames must lie between 1 and the FFT size"},
      {"block longer than the window", "rangeDoppler_16", {8, 16}, {}, block(16),
       "rangeDoppler: slow-time block does not match the window of 8 frames"},
      {"no range bin", "rangeDoppler_16", {16, 16}, {},
       [](SignalFrame& slot) {
         WriteArray<float>(slot, 1, 1, SIGNAL_SEMANTIC_FSB, kBasebandFloat, {2, 1}, {1.0f, 2.0f});
       },
       "bad rangebin data"},
      {"three range-bin values", "rangeDoppler_16", {16, 16}, {},
       [](SignalFrame& slot) {
         WriteArray<int32_t>(slot, 1, 1, SIGNAL_SEMANTIC_FSB, ARRAY_SEMANTIC_RANGEBIN_INT32, {1, 3}, {0, 2, 3});
       },
       "bad rangebin data"},
      {"more range bins than a map's shape can state", "rangeDoppler_16", {16, 16}, {},
       [](SignalFrame& slot) { WriteBlock(slot, 0, 65536, Tone(16, 1.0)); }, "bad rangebin data"},
      {"no block", "rangeDoppler_16", {16, 16}, {},
       [](SignalFrame& slot) {
         WriteArray<int32_t>(slot, 1, 1, SIGNAL_SEMANTIC_FSB, ARRAY_SEMANTIC_RANGEBIN_INT32, {1, 2}, {0, 2});
       },
       "FSB expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h"},
  };
  for (const ErrorCase& c : cases) {
    NodeUnderTest node(c.node);
    node.Configure(Parameters(c.geometry, c.options));
    c.write(node.In());
    for (int attempt = 0; attempt < 2; ++attempt) {  // refused again with every block
      try {
        node.Process();
        ADD_FAILURE() << c.name << ": no error";
      } catch (const std::runtime_error& error) {
        // Catching the base class lets one table hold configuration and process errors; the text
        // tells them apart.
        EXPECT_EQ(error.what(), c.error) << c.name;
      }
    }
  }

  NodeUnderTest incomplete("rangeDoppler_16");
  // Just one of the node's keys is set. Configure accepts that, and the missing ones surface at
  // the first Process.
  incomplete.Configure(TestParameterSet().Set(kNodeSection, 119246322, UInt32Value({kFastSemantic})));
  WriteBlock(incomplete.In(), 0, 1, Tone(16, 1.0));
  EXPECT_THROW(incomplete.Process(), FlowConfigurationError);

  // Rows of three: "bad float data" (checked after the node has initialised).
  NodeUnderTest rows("rangeDoppler_16");
  rows.Configure(Parameters({16, 16}, {}));
  const int32_t rangeBin[2] = {0, 1};
  // WriteBlock always writes two rows, so this frame is built by hand: 3 * 16 = 48 values beside a
  // valid range bin.
  WriteSignalFrame(rows.In(), [&](flatbuffers::FlatBufferBuilder& fbb) {
    const std::vector<float> values(48, 1.0f);
    return BuildSignalFrameMultiArray(fbb, 1, 1, 0, SIGNAL_SEMANTIC_FSB,
                                      ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1, 2}, rangeBin},
                                      ArrayEntry<float>{kBasebandFloat, {3, 16}, values});
  });
  try {
    rows.Process();
    FAIL() << "no error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "bad float data");
  }
}

// The records tools read from the library: every registered name in
// registration order, the first with the node object's size.
TEST(RangeDopplerNodeTest, SizeRecordsNameEveryRegisteredLength) {
  const struct {
    const char* text;
    std::string family;
    std::size_t size;
  } units[] = {{size_info_rangeDoppler, "rangeDoppler", sizeof(RangeDopplerNode<0>)},
               {size_info_mtiPostScaling, "mtiPostScaling", sizeof(MTIPostScalingNode<0>)}};
  for (const auto& unit : units) {
    char first[32];
    // Pads to seven digits as the records do, so a size of 1234 reads 0001234.
    std::snprintf(first, sizeof(first), "%07zu", unit.size);
    std::string pattern = "\\{SizeInfo:" + std::string(first) + ":" + unit.family + "\\}";
    // Doubling from 16 to 4096 adds nine suffixed names, whose sizes are matched by their form
    // alone.
    for (int n = 16; n <= 4096; n *= 2) {
      pattern += "\\{SizeInfo:[0-9]{7}:" + unit.family + "_" + std::to_string(n) + "\\}";
    }
    // regex_match must consume the whole text, so an extra, missing or reordered record fails.
    EXPECT_TRUE(std::regex_match(unit.text, std::regex(pattern))) << unit.text;
  }
}

}  // namespace
