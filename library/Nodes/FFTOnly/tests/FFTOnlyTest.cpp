/*
 * Drives the FFT node with seeded synthetic J5 frames and checks its three outputs: Q31 spectra,
 * their powers and the Q15 spectra. Frames go into the input slot, the node processes them, and
 * the arrays read back are compared with a double-precision DFT scaled by 1/n, or with exact
 * wrapped products where the length has no transform. Other tests pin the refusals, down to their
 * texts. The first frame a node processes fixes its block count and NFFT, so independent cases
 * each use a fresh node, while tests of that lasting state keep one node across several frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/FFTOnly/FFTOnly.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kNfft = Fnv1a("NFFT");
// These two numbers equal ARRAY_SEMANTIC_FFT_WINDOW and ARRAY_SEMANTIC_POWER_INT32 in the node's
// header and have to stay in step with them.
constexpr uint32_t kWindow = 3067976864;
constexpr uint32_t kPowerInt32 = 0x91532c95;

using Complex = std::complex<double>;

// A frame of the given arrays under the J5 signal.
void WriteFrame(SignalFrame& slot, uint32_t counter, uint64_t timestamp,
                const std::vector<std::pair<uint32_t, ValueBuilder>>& arrays) {
  WriteRawFrame(slot, kRadarJ5, arrays, counter, timestamp);
}

// B blocks of L I values then L Q values.
struct Blocks {
  std::size_t count;
  std::size_t samples;
  std::vector<int32_t> values;
  int32_t I(std::size_t block, std::size_t i) const { return values[2 * block * samples + i]; }
  int32_t Q(std::size_t block, std::size_t i) const { return values[2 * block * samples + samples + i]; }
};

// Both ends of the range can occur, so `limit` must not be negative. Even a limit of the largest
// int32 is allowed, since its negation still fits; only the smallest int32 is then never drawn. A
// fixed seed makes a failing case repeatable.
Blocks RandomBlocks(std::size_t count, std::size_t samples, int32_t limit, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> value(-limit, limit);
  Blocks blocks{count, samples, std::vector<int32_t>(2 * count * samples)};
  for (auto& v : blocks.values) {
    v = value(random);
  }
  return blocks;
}

// The two-dimensional shape [2, L] has no place for a block count and describes 2·L values, so
// `threeDimensions` may be false only for a single block. The window is written at its own length,
// independent of L.
void WriteBlocks(SignalFrame& slot, const Blocks& blocks, const std::vector<int32_t>& window, bool threeDimensions,
                 uint32_t counter = 5, uint64_t timestamp = 1234) {
  const Shape shape = threeDimensions ? Shape{static_cast<uint16_t>(blocks.count), 2,
                                              static_cast<uint16_t>(blocks.samples)}
                                      : Shape{2, static_cast<uint16_t>(blocks.samples)};
  WriteFrame(slot, counter, timestamp,
             {{kBasebandInt32, Int32Value(blocks.values, shape)}, {kWindow, Int32Value(window)}});
}

// Forward DFT over n bins scaled by 1/n, as the fixed-point transforms give it.
std::vector<Complex> ScaledDft(const std::vector<Complex>& x, std::size_t n) {
  const double pi = std::acos(-1.0);
  std::vector<Complex> result(n);
  for (std::size_t k = 0; k < n; ++k) {
    Complex sum;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Twiddles repeat every n steps, so reducing k·i modulo n keeps the angle within one turn
      // and its rounding error small: for n = 64, k = 3 and i = 47, 141 becomes 13. Inputs shorter
      // than n need no padding, as missing samples would add zero.
      sum += x[i] * std::polar(1.0, -2.0 * pi * static_cast<double>(k * i % n) / static_cast<double>(n));
    }
    result[k] = sum / static_cast<double>(n);
  }
  return result;
}

// Q31 squared magnitude as the platform layer defines it.
int32_t PowerOf(int32_t re, int32_t im) {
  // Each square is shifted before the sum, so each loses its own fraction: re = im = 65536 gives 0
  // + 0, whereas shifting the sum would give 1. The largest result, from two values of -2^31, is
  // 2^30 and fits int32.
  return static_cast<int32_t>((int64_t{re} * re >> 33) + (int64_t{im} * im >> 33));
}

// Gives access to methods the node interface lacks; a node of another type ends in std::bad_cast
// rather than a bad reference.
FFTOnly& Node(NodeUnderTest& test) { return dynamic_cast<FFTOnly&>(*test.node); }

static_assert(kFFTOnlyTypeId == 3558373181u, "registered under its fixed type id");

// Every block against a double DFT of the windowed, zero-padded samples:
// Q31 spectra with their halves swapped, their powers in the same order,
// and the Q15 spectrum of every block in a slot of its own.
TEST(FFTOnlyTest, SpectraOfEveryBlockMatchAScaledDft) {
  struct Case {
    std::string name;
    std::size_t nfft;
    std::size_t blocks;
    std::size_t samples;
    bool threeDimensions;
  };
  // The four transformed lengths 16, 32, 64 and 128 each appear once, three of them with
  // zero-padding, and a single block comes in both accepted shapes.
  const Case cases[] = {
      {"64 bins from 48 samples, three blocks", 64, 3, 48, true},
      {"one block as [2, L]", 16, 1, 16, false},
      {"128 bins from 100 samples", 128, 2, 100, true},
      {"one block as [1, 2, L]", 32, 1, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest test("fftOnlyNode");
    test.Configure(OwnSection({{kNfft, Int32Value({static_cast<int32_t>(c.nfft)})}}));
    // The largest product is 2^24 · 5 = 83,886,080, far below 2^31, so the Q31 reference can
    // multiply in double without modelling wrap-around.
    const Blocks in = RandomBlocks(c.blocks, c.samples, 1 << 24, static_cast<uint32_t>(c.nfft));
    std::vector<int32_t> window(c.samples);
    for (std::size_t i = 0; i < c.samples; ++i) {
      window[i] = 1 + static_cast<int32_t>(i % 5);  // products stay well inside 32 and wrap in 16 bits
    }
    WriteBlocks(test.In(), in, window, c.threeDimensions, 42, 9876);
    ASSERT_EQ(test.Process(), ProcessResult::Continue);

    const auto* out = ReadSignalFrame(test.Out());
    EXPECT_EQ(out->counter(), 42u);
    EXPECT_EQ(out->timestamp(), 9876u);
    EXPECT_EQ(GetStateChanges(out), nullptr);
    const auto b = static_cast<uint16_t>(c.blocks);
    const auto n = static_cast<uint16_t>(c.nfft);
    // Complex bins count twice in the last dimension, and Q15 folds all blocks into one row. Three
    // blocks of 64 bins give [3, 128] for Q31, [3, 64] for power and [1, 384] for Q15.
    EXPECT_EQ(ReadShape(test.Out(), kRadarJ5, kBasebandInt32), (std::vector<uint16_t>{b, static_cast<uint16_t>(2 * n)}));
    EXPECT_EQ(ReadShape(test.Out(), kRadarJ5, kPowerInt32), (std::vector<uint16_t>{b, n}));
    EXPECT_EQ(ReadShape(test.Out(), kRadarJ5, kBasebandInt16),
              (std::vector<uint16_t>{1, static_cast<uint16_t>(2 * b * n)}));
    const auto q31 = ReadValues<int32_t>(test.Out(), kRadarJ5, kBasebandInt32);
    const auto power = ReadValues<int32_t>(test.Out(), kRadarJ5, kPowerInt32);
    const auto q15 = ReadValues<int16_t>(test.Out(), kRadarJ5, kBasebandInt16);
    ASSERT_EQ(q31.size(), 2 * c.blocks * c.nfft);
    ASSERT_EQ(power.size(), c.blocks * c.nfft);
    ASSERT_EQ(q15.size(), 2 * c.blocks * c.nfft);

    // Allows one unit of the last place for each doubling of the length, plus one: 5 for 16 bins,
    // 8 for 128. Fixed-point rounding builds up with the stages of the transform.
    const double tolerance = std::log2(static_cast<double>(c.nfft)) + 1.0;
    for (std::size_t j = 0; j < c.blocks; ++j) {
      std::vector<Complex> wide;
      std::vector<Complex> narrow;
      for (std::size_t i = 0; i < c.samples; ++i) {
        wide.emplace_back(static_cast<double>(in.I(j, i)) * window[i], static_cast<double>(in.Q(j, i)) * window[i]);
        // Wraps twice, as the Q15 path does: the sample is cut to 16 bits, then the product is. A
        // sample of 20000 under a window of 2 gives 40000, which becomes -25536. The product
        // itself is formed in 32 bits and cannot overflow there.
        const auto low = [&](int32_t v) { return static_cast<int16_t>(static_cast<int16_t>(v) * window[i]); };
        narrow.emplace_back(low(in.I(j, i)), low(in.Q(j, i)));
      }
      const auto expectedWide = ScaledDft(wide, c.nfft);
      const auto expectedNarrow = ScaledDft(narrow, c.nfft);
      for (std::size_t p = 0; p < c.nfft; ++p) {
        // Maps an output position to its natural bin. For 64 bins, position 0 holds bin 32,
        // position 32 holds bin 0 and position 63 holds bin 31.
        const std::size_t bin = (p + c.nfft / 2) % c.nfft;  // halves swapped
        const int32_t re = q31[2 * (j * c.nfft + p)];
        const int32_t im = q31[2 * (j * c.nfft + p) + 1];
        ASSERT_NEAR(re, expectedWide[bin].real(), tolerance) << "block " << j << " position " << p;
        ASSERT_NEAR(im, expectedWide[bin].imag(), tolerance) << "block " << j << " position " << p;
        // Power is recomputed from the node's own rounded output, not from the reference DFT,
        // which is why exact equality can be asked for.
        ASSERT_EQ(power[j * c.nfft + p], PowerOf(re, im)) << "block " << j << " position " << p;
        // Q15 spectra are not swapped, so position and bin coincide and `p` indexes the reference
        // directly.
        ASSERT_NEAR(q15[2 * (j * c.nfft + p)], expectedNarrow[p].real(), tolerance) << "block " << j << " bin " << p;
        ASSERT_NEAR(q15[2 * (j * c.nfft + p) + 1], expectedNarrow[p].imag(), tolerance) << "block " << j << " bin " << p;
      }
    }
  }
}

// A length without a fixed-point transform passes the windowed samples on:
// a window of 1 keeps them, a window of 2 doubles them with wrap-around, and
// everything from the last sample to the FFT length is zero.
TEST(FFTOnlyTest, LengthWithoutTransformKeepsWindowedZeroPaddedSamples) {
  NodeUnderTest test("fftOnlyNode");
  test.Configure(OwnSection({{kNfft, Int32Value({256})}}));
  constexpr std::size_t kSamples = 200;
  Blocks in = RandomBlocks(2, kSamples, std::numeric_limits<int32_t>::max(), 7);
  in.values[0] = 0x60000000;  // doubles past the largest value
  in.values[kSamples] = -0x70000000;
  std::vector<int32_t> window(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    window[i] = i % 2 == 0 ? 2 : 1;
  }
  WriteBlocks(test.In(), in, window, true);
  ASSERT_EQ(test.Process(), ProcessResult::Continue);

  const auto q31 = ReadValues<int32_t>(test.Out(), kRadarJ5, kBasebandInt32);
  const auto power = ReadValues<int32_t>(test.Out(), kRadarJ5, kPowerInt32);
  const auto q15 = ReadValues<int16_t>(test.Out(), kRadarJ5, kBasebandInt16);
  // Multiplies as unsigned, where wrap-around is defined; the same product in int32 would be
  // undefined behaviour on overflow.
  const auto wrapped = [](int32_t v, int32_t w) { return static_cast<int32_t>(static_cast<uint32_t>(v) * w); };
  EXPECT_EQ(wrapped(0x60000000, 2), -0x40000000);
  for (std::size_t j = 0; j < 2; ++j) {
    for (std::size_t bin = 0; bin < 256; ++bin) {
      // Here the loop runs over bins and looks up the position, the reverse of the DFT test. The
      // formula is the same because moving by half of an even length twice returns to the start.
      const std::size_t p = (bin + 128) % 256;
      const int32_t re = q31[2 * (j * 256 + p)];
      const int32_t im = q31[2 * (j * 256 + p) + 1];
      const int32_t expectedRe = bin < kSamples ? wrapped(in.I(j, bin), window[bin]) : 0;
      const int32_t expectedIm = bin < kSamples ? wrapped(in.Q(j, bin), window[bin]) : 0;
      ASSERT_EQ(re, expectedRe) << "block " << j << " bin " << bin;
      ASSERT_EQ(im, expectedIm) << "block " << j << " bin " << bin;
      ASSERT_EQ(power[j * 256 + p], PowerOf(re, im));
      // The low 16 bits of a product depend only on the low 16 bits of its factors, so cutting the
      // 32-bit expectation gives the Q15 value exactly.
      ASSERT_EQ(q15[2 * (j * 256 + bin)], static_cast<int16_t>(expectedRe)) << "block " << j << " bin " << bin;
      ASSERT_EQ(q15[2 * (j * 256 + bin) + 1], static_cast<int16_t>(expectedIm)) << "block " << j << " bin " << bin;
    }
  }
}

// The buffers hold 18432 bins in all and 1024 per block; beyond, the refusal
// says so (it once read "std::bad_alloc").
TEST(FFTOnlyTest, CapacityBoundsTheFirstFrame) {
  struct Case {
    std::size_t blocks;
    int32_t nfft;
    bool fits;
  };
  // Both limits are met from either side: 144 · 128 and 18 · 1024 are exactly 18432, while 145 ·
  // 128 is 18560. A single block of 2048 fits the total but exceeds the 1024 per block.
  for (const Case c : {Case{144, 128, true}, Case{145, 128, false}, Case{18, 1024, true}, Case{1, 2048, false},
                       Case{4000, 16, false}}) {
    SCOPED_TRACE(std::to_string(c.blocks) + " x " + std::to_string(c.nfft));
    NodeUnderTest test("fftOnlyNode");
    test.Configure(OwnSection({{kNfft, Int32Value({c.nfft})}}));
    // Four samples a block are enough, since capacity is counted in padded bins and not in
    // samples; 4000 blocks then need only 32000 input values.
    WriteBlocks(test.In(), RandomBlocks(c.blocks, 4, 1000, 3), {1, 1, 1, 1}, true);
    if (c.fits) {
      ASSERT_EQ(test.Process(), ProcessResult::Continue);
      EXPECT_EQ(ReadValues<int32_t>(test.Out(), kRadarJ5, kPowerInt32).size(), c.blocks * c.nfft);
    } else {
      try {
        test.Process();
        ADD_FAILURE() << "no error";
      } catch (const FlowProcessError& error) {
        EXPECT_EQ(error.what(), "fftOnlyNode cannot hold " + std::to_string(c.blocks) + " block(s) of NFFT " +
                                    std::to_string(c.nfft) + ": its buffers hold at most 1024 bins a block and " +
                                    "18432 in all.");
      }
    }
  }
  NodeUnderTest direct("fftOnlyNode");
  direct.Configure(OwnSection({{kNfft, Int32Value({128})}}));
  EXPECT_NO_THROW(Node(direct).initialise(144, 128));
  // Data and window both hold 129 entries, so the count exceeding NFFT 128 is the only reason left
  // for the refusal.
  std::vector<int32_t> block(2 * 129, 1);
  const std::vector<int32_t> window(129, 1);
  EXPECT_THROW(Node(direct).doFFT_processing(block.data(), window.data(), 129), FlowProcessError);
  NodeUnderTest over("fftOnlyNode");
  over.Configure(OwnSection({{kNfft, Int32Value({128})}}));
  EXPECT_THROW(Node(over).initialise(145, 128), FlowProcessError);
  // Sizing for another length than the configured NFFT is refused.
  try {
    // Two blocks of 64 bins would easily fit, so only the mismatch with NFFT can cause this error.
    // It must also still be reported after the failed sizing above.
    Node(over).initialise(2, 64);
    ADD_FAILURE() << "sized for 64 with NFFT 128";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "fftsize in incoming signalframe doesnt match registered parameter");
  }
}

// Sized by the first frame: a later frame may have fewer blocks, not more.
TEST(FFTOnlyTest, LaterFramesUpToTheFirstBlockCount) {
  NodeUnderTest test("fftOnlyNode");
  test.Configure(OwnSection({{kNfft, Int32Value({16})}}));
  WriteBlocks(test.In(), RandomBlocks(3, 16, 1 << 20, 1), std::vector<int32_t>(16, 1), true);
  ASSERT_EQ(test.Process(), ProcessResult::Continue);
  // One block in the two-dimensional shape follows three in the other, so the output has to take
  // its size from the current frame and not from the buffers.
  const Blocks one = RandomBlocks(1, 16, 1 << 20, 2);
  WriteBlocks(test.In(), one, std::vector<int32_t>(16, 1), false);
  ASSERT_EQ(test.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadShape(test.Out(), kRadarJ5, kPowerInt32), (std::vector<uint16_t>{1, 16}));
  const auto q15 = ReadValues<int16_t>(test.Out(), kRadarJ5, kBasebandInt16);
  std::vector<Complex> x;
  for (std::size_t i = 0; i < 16; ++i) {
    // Values reach 2^20, beyond 16 bits, so the reference must cut them as the Q15 path does. The
    // window is all ones and drops out.
    x.emplace_back(static_cast<int16_t>(one.I(0, i)), static_cast<int16_t>(one.Q(0, i)));
  }
  const auto expected = ScaledDft(x, 16);
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_NEAR(q15[2 * k], expected[k].real(), 5.0) << "bin " << k;
  }
  // Four blocks of 16 bins are far below the fixed capacity; what refuses them is the block count
  // set by the first frame.
  WriteBlocks(test.In(), RandomBlocks(4, 16, 1 << 20, 3), std::vector<int32_t>(16, 1), true);
  try {
    test.Process();
    FAIL() << "four blocks after three";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "fftOnlyNode frame has 4 blocks, more than the 3 it was sized for.");
  }
}

// Each row changes a valid frame of 2 x 8 samples, or its NFFT, and names the exact error. The
// float window is also too short, so its row shows that the type is checked before the length.
// Errors are expected from Process: a negative NFFT has to pass Configure without throwing.
TEST(FFTOnlyTest, RefusesFramesAndSettingsItCannotProcess) {
  const std::vector<int32_t> ones(8, 1);
  const std::vector<int32_t> samples(16, 3);
  struct Case {
    std::string name;
    int32_t nfft;
    std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
    std::string error;
  };
  const std::string badType = "Semantic has bad datatype.";
  const std::string missing = "fftOnlyNode expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_INT32.";
  const std::string noWindow =
      "fftOnlyNode expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_FFT_WINDOW with a value per sample.";
  const Case cases[] = {
      {"float samples", 16, {{kBasebandInt32, FloatValue(std::vector<float>(16), {2, 8})}, {kWindow, Int32Value(ones)}},
       badType},
      {"float window", 16, {{kBasebandInt32, Int32Value(samples, {2, 8})}, {kWindow, FloatValue({1, 1})}}, badType},
      {"no samples", 16, {{kWindow, Int32Value(ones)}}, missing},
      {"one dimension", 16, {{kBasebandInt32, Int32Value(samples, {16})}, {kWindow, Int32Value(ones)}},
       "fftOnlyNode needs a baseband shape of at least two dimensions."},
      {"shape beyond the data", 16, {{kBasebandInt32, Int32Value(samples, {2, 2, 8})}, {kWindow, Int32Value(ones)}},
       "fftOnlyNode baseband data are shorter than their shape."},
      {"no window", 16, {{kBasebandInt32, Int32Value(samples, {2, 8})}}, noWindow},
      {"window shorter than the block", 16,
       {{kBasebandInt32, Int32Value(samples, {2, 8})}, {kWindow, Int32Value({1, 1, 1})}}, noWindow},
      {"block longer than the FFT", 4, {{kBasebandInt32, Int32Value(samples, {2, 8})}, {kWindow, Int32Value(ones)}},
       "fftOnlyNode block of 8 samples is longer than NFFT 4."},
      {"NFFT never set", 0, {{kBasebandInt32, Int32Value(samples, {2, 8})}, {kWindow, Int32Value(ones)}},
       "NFFT must be at least 1 in fftOnlyNode."},
      {"negative NFFT", -16, {{kBasebandInt32, Int32Value(samples, {2, 8})}, {kWindow, Int32Value(ones)}},
       "NFFT must be at least 1 in fftOnlyNode."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest test("fftOnlyNode");
    // Zero marks the row that never configures the node, leaving NFFT at its initial 0.
    if (c.nfft != 0) {
      test.Configure(OwnSection({{kNfft, Int32Value({c.nfft})}}));
    }
    WriteFrame(test.In(), 1, 1, c.arrays);
    try {
      test.Process();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    // A refused frame must leave the output slot untouched, so the checks have to come before the
    // node starts writing.
    EXPECT_EQ(test.Out().GetBuffer().size(), 0u) << "nothing written";
  }

  NodeUnderTest empty("fftOnlyNode");
  empty.Configure(OwnSection({{kNfft, Int32Value({16})}}));
  // No input at all is not an error: the node answers Break. An unwritten slot or an index outside
  // the frames does throw.
  EXPECT_EQ(empty.node->Process(empty.frames, {}, empty.output), ProcessResult::Break);
  EXPECT_THROW(empty.Process(), FlowProcessError);  // a slot never written
  const uint32_t outside[] = {9};
  EXPECT_THROW(empty.node->Process(empty.frames, outside, empty.output), FlowProcessError);
}

// The buffers are sized for the first NFFT; a later one would index past them.
TEST(FFTOnlyTest, RefusesAnotherNfftOnceSized) {
  NodeUnderTest test("fftOnlyNode");
  test.Configure(OwnSection({{kNfft, Int32Value({16})}}));
  WriteBlocks(test.In(), RandomBlocks(2, 16, 1000, 1), std::vector<int32_t>(16, 1), true);
  ASSERT_EQ(test.Process(), ProcessResult::Continue);
  test.Configure(OwnSection({{kNfft, Int32Value({128})}}));
  // The new length is accepted by Configure and refused at the next Process, as a configuration
  // error rather than a process error.
  EXPECT_THROW(test.Process(), FlowConfigurationError);
  test.Configure(OwnSection({{kNfft, Int32Value({16})}}));
  // Going back to 16 works on the same input frame, so the refusal must leave the sized buffers as
  // they were.
  EXPECT_EQ(test.Process(), ProcessResult::Continue);
}

}  // namespace
