// Slow-time ring, the float and q31 transforms of one bin against a
// double-precision DFT, and the fold with its window maxima.
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "QuiralCoreFixture.h"

namespace {

using QuiralTest::CoreFixture;
using Complex = std::complex<double>;

const double kPi = std::acos(-1.0);

// Forward transform of x zero-padded to n points.
std::vector<Complex> Dft(const std::vector<Complex>& x, size_t n) {
  // The new elements start at zero, and samples past the end of x are simply not summed, which
  // amounts to padding with zeros.
  std::vector<Complex> result(n);
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = 0; i < x.size(); ++i) {
      // The index product is reduced modulo n before the division, so the angle stays within one
      // turn and large k * i costs no precision.
      result[k] += x[i] * std::polar(1.0, -2.0 * kPi * static_cast<double>(k * i % n) / static_cast<double>(n));
    }
  }
  return result;
}

class QuiralRangeDopplerTest : public CoreFixture {
 protected:
  // Initialisation runs once per test; loops that reuse the state must reset the ring themselves.
  QuiralRangeDopplerTest() { quiral_init(state.get()); }

  // Injects a frame whose every bin holds (value, -value).
  void Inject(int32_t value) {
    quiral_sample32_t frame[QUIRAL_NUM_BINS];
    for (auto& sample : frame) {
      // Opposite signs let a test tell the real part from the imaginary one, so a swap of the two
      // would show.
      sample = {value, -value};
    }
    inject_frame_into_framestorage_buffer(state.get(), frame, &state->framestorage);
  }

  // Injects `frames` frames of a tone plus seeded noise into bin `bin`; returns them.
  std::vector<Complex> InjectTone(uint8_t bin, int frames, double amplitude, double cycles_per_frame) {
    // Seeding with the bin makes the noise repeat from run to run, so a failure can be reproduced.
    std::mt19937 random(bin);
    std::normal_distribution<double> noise(0.0, amplitude / 10);
    std::vector<Complex> written;
    for (int n = 0; n < frames; ++n) {
      const Complex value = std::polar(amplitude, 2 * kPi * cycles_per_frame * n) + Complex(noise(random), noise(random));
      quiral_sample32_t frame[QUIRAL_NUM_BINS] = {};
      frame[bin] = {static_cast<int32_t>(std::lround(value.real())), static_cast<int32_t>(std::lround(value.imag()))};
      // The rounded integers are recorded, not the ideal tone, so the reference transform starts
      // from exactly what the ring was given and rounding needs no tolerance.
      written.emplace_back(frame[bin].i, frame[bin].q);
      inject_frame_into_framestorage_buffer(state.get(), frame, &state->framestorage);
    }
    return written;
  }

  // What the column of a ring holding `written` looks like: zero rows first.
  static std::vector<Complex> Column(std::vector<Complex> written) {
    // Only the newest 32 samples survive in the ring: of 40 written, the first 8 are dropped here.
    if (written.size() > QUIRAL_NUM_FRAMES) {
      written.erase(written.begin(), written.end() - QUIRAL_NUM_FRAMES);
    }
    // With 5 samples written this makes 27 zeros, and the samples follow in entries 27 to 31.
    std::vector<Complex> column(QUIRAL_NUM_FRAMES - written.size());
    column.insert(column.end(), written.begin(), written.end());
    return column;
  }
};

TEST_F(QuiralRangeDopplerTest, RingPutsUnwrittenRowsFirstWhileFillingAndWrapsOldestFirst) {
  float column[2 * QUIRAL_NUM_FRAMES];
  Inject(1);
  copy_data_from_framestoragebuffer(state.get(), 3, &state->framestorage, column);
  for (int n = 0; n < QUIRAL_NUM_FRAMES - 1; ++n) {
    EXPECT_EQ(column[2 * n], 0.0f) << n;
  }
  EXPECT_EQ(column[2 * 31], 1.0f);
  EXPECT_EQ(column[2 * 31 + 1], -1.0f);
  // The flag is checked before each injection, so it must still be 0 with 31 rows written and may
  // only rise with the 32nd.
  for (int value = 2; value <= 32; ++value) {
    EXPECT_EQ(state->framestorage.full, 0) << value;
    Inject(value);
  }
  EXPECT_EQ(state->framestorage.full, 1);
  EXPECT_EQ(state->framestorage.write_index, 0);
  // The next two frames overwrite rows 0 and 1, which held 1 and 2. The oldest value left is 3, so
  // the column reads 3 to 32, then the two new ones.
  Inject(33);
  Inject(70000);  // keeps its low 16 bits: 4464
  EXPECT_EQ(state->framestorage.write_index, 2);
  int32_t fixed[2 * QUIRAL_NUM_FRAMES];
  copy_data_from_framestoragebuffer_as_fixedpoint(state.get(), 17, &state->framestorage, fixed);
  for (int n = 0; n < 30; ++n) {
    EXPECT_EQ(fixed[2 * n], n + 3) << n;
  }
  EXPECT_EQ(fixed[2 * 30], 33);
  EXPECT_EQ(fixed[2 * 31], 4464);
  EXPECT_EQ(fixed[2 * 31 + 1], -4464);
  reset_framestorage_buffer(state.get(), &state->framestorage);
  EXPECT_EQ(state->framestorage.full, 0);
  copy_data_from_framestoragebuffer_as_fixedpoint(state.get(), 17, &state->framestorage, fixed);
  EXPECT_EQ(fixed[2 * 31], 0);
}

// Float: windowed by 0.71, unscaled 64-point transform, |X|^2 over the frames written.
TEST_F(QuiralRangeDopplerTest, FloatMagnitudesMatchTheDftWhileFillingAndWhenFull) {
  // The counts cover a single row, a partly filled ring and one that has wrapped.
  for (int frames : {1, 5, 40}) {
    SCOPED_TRACE(frames);
    reset_framestorage_buffer(state.get(), &state->framestorage);
    const std::vector<Complex> column = Column(InjectTone(6, frames, 3000.0, 0.23));
    std::vector<Complex> windowed;
    for (const Complex& value : column) {
      // The float constant is widened, not written as a double, so the expectation carries the
      // same rounding of 0.71.
      windowed.push_back(value * static_cast<double>(0.71f));
    }
    const std::vector<Complex> spectrum = Dft(windowed, QUIRAL_FFT_LENGTH);
    const double divisor = std::min(frames, QUIRAL_NUM_FRAMES);
    // The transform works on the column in the work area, so this copy has to come first.
    copy_data_from_framestoragebuffer(state.get(), 6, &state->framestorage, state->rangedoppler.column.f);
    do_rangedoppler_processing_singlebin(state.get(), &state->rangedoppler, 6);
    double peak = 0;
    for (const Complex& value : spectrum) {
      peak = std::max(peak, std::norm(value) / divisor);
    }
    for (int k = 0; k < QUIRAL_FFT_LENGTH; ++k) {
      const double expected = std::norm(spectrum[k]) / divisor;
      // The tolerance follows the largest bin because rounding errors of a float transform scale
      // with the whole signal; a weak bin could not meet a limit relative to itself.
      EXPECT_NEAR(state->rangedoppler.fft.f[k], expected, 1e-5 * peak) << k;
      EXPECT_EQ(state->rangedoppler_map[6][k], state->rangedoppler.fft.f[k]);
    }
  }
}

// q31: shifted left by 22 (near bins) or 24, transformed with 1/64 scaling
// (7.25), squared to 3.29, divided by 31 or 501; normalised up while filling.
TEST_F(QuiralRangeDopplerTest, FixedMagnitudesMatchTheDftWithinAFewLsb) {
  // The shift and divisor change between bins 12 and 13. A 32-bit value shifted by 22 has room for
  // magnitudes below 512, and by 24 only below 128, hence the smaller amplitude for the far bins.
  struct Case {
    uint8_t bin;
    int frames;
    double amplitude;
    uint8_t normalise;
    int shift, divisor;
  } cases[] = {
      // Amplitudes stay clear of the shift's saturation (noise is a tenth of them).
      {4, 40, 300.0, 0, 22, 31}, {12, 32, 300.0, 0, 22, 31}, {13, 40, 80.0, 0, 24, 501},
      {17, 50, 80.0, 1, 24, 501}, {8, 7, 300.0, 1, 22, 31},  {9, 7, 300.0, 0, 22, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bin));
    init_rangedoppler_fixedpoint(state.get(), &state->framestorage, &state->rangedoppler, c.normalise);
    reset_framestorage_buffer(state.get(), &state->framestorage);
    std::vector<Complex> column = Column(InjectTone(c.bin, c.frames, c.amplitude, -0.31));
    for (Complex& value : column) {
      value *= std::ldexp(1.0, c.shift);
    }
    const std::vector<Complex> spectrum = Dft(column, QUIRAL_FFT_LENGTH);
    copy_data_from_framestoragebuffer_as_fixedpoint(state.get(), c.bin, &state->framestorage,
                                                    state->rangedoppler.column.q31);
    do_rangedoppler_processing_fixedpoint_singlebin(state.get(), &state->rangedoppler, c.bin);
    // Seven frames give a factor of 32 / 7, about 4.57. The case with 50 frames asks for
    // normalising too, but its ring is full, so the factor stays 1.
    const double scale = c.normalise && c.frames < QUIRAL_NUM_FRAMES ? 32.0 / c.frames : 1.0;
    for (int k = 0; k < QUIRAL_FFT_LENGTH; ++k) {
      const Complex x = spectrum[k] / 64.0;
      // Each square is floored before the sum, and the quotient is truncated before scaling. The
      // order counts: 100 / 31 truncates to 3 and 3 * 32 / 7 to 13, while a single truncation at
      // the end would give 14.
      const double squared = std::floor(x.real() * x.real() / std::ldexp(1.0, 33)) +
                             std::floor(x.imag() * x.imag() / std::ldexp(1.0, 33));
      const double expected = std::trunc(std::trunc(squared / c.divisor) * scale);
      EXPECT_NEAR(state->rangedoppler.fft.q31[k], expected, 2.0 + 1e-6 * expected) << k;
      EXPECT_EQ(state->rangedoppler_map[c.bin][k], static_cast<float>(state->rangedoppler.fft.q31[k]));
    }
  }
}

// m[k] = k + 1 before the fold: folded entries 1..31 all become 66.
TEST_F(QuiralRangeDopplerTest, FoldAddsMirroredBinsDoublesZeroAndTakesWindowMaxima) {
  // Negative bounds are stored in the unsigned fields and read back as int16. The window from 60
  // to 100 finds 64 because entries above 32 keep their values in the fold, and m[63] is the last
  // of them.
  rangedoppler_work_t& work = state->rangedoppler;
  struct Case {
    int16_t start1, end1, start2, end2;
    float max1, max2;
  } cases[] = {
      {0, 0, 1, 1, 2.0f, 2.0f + 64.0f},          // m[0] doubled; m[1] + m[63]
      {31, 31, 32, 32, 32.0f + 34.0f, 33.0f},    // the half-length bin is not folded
      {5, 2, 3, 3, -1.0f, 4.0f + 62.0f},         // an empty window gives -1
      {-4, 0, 60, 100, 2.0f, 64.0f},             // bounds outside the spectrum are cut off
  };
  for (const Case& c : cases) {
    work.window1_start = static_cast<uint16_t>(c.start1);
    work.window1_end = static_cast<uint16_t>(c.end1);
    work.window2_start = static_cast<uint16_t>(c.start2);
    work.window2_end = static_cast<uint16_t>(c.end2);
    float out[2];
    int32_t fixed_out[2];
    // The fold changes the spectrum in place, so each case refills it. The float and q31 arrays
    // share the same memory, which is why the float fold runs before the integers are written.
    for (int k = 0; k < QUIRAL_FFT_LENGTH; ++k) {
      work.fft.f[k] = static_cast<float>(k + 1);
    }
    noncoherent_fft_integration_and_find_max(state.get(), &work, out);
    for (int k = 0; k < QUIRAL_FFT_LENGTH; ++k) {
      work.fft.q31[k] = k + 1;
    }
    noncoherent_fft_integration_fixedpoint_and_find_max(state.get(), &work, fixed_out);
    EXPECT_EQ(out[0], c.max1) << c.start1;
    EXPECT_EQ(out[1], c.max2) << c.start1;
    EXPECT_EQ(fixed_out[0], static_cast<int32_t>(c.max1)) << c.start1;
    EXPECT_EQ(fixed_out[1], static_cast<int32_t>(c.max2)) << c.start1;
  }
}

TEST_F(QuiralRangeDopplerTest, FixedFoldWrapsAt32Bits) {
  rangedoppler_work_t& work = state->rangedoppler;
  work.window1_start = work.window2_start = 0;
  work.window1_end = work.window2_end = 31;
  for (int k = 0; k < QUIRAL_FFT_LENGTH; ++k) {
    work.fft.q31[k] = INT32_MAX;
  }
  int32_t out[2];
  noncoherent_fft_integration_fixedpoint_and_find_max(state.get(), &work, out);
  // Twice INT32_MAX is 2^32 - 2, which reads as -2 in 32 signed bits.
  EXPECT_EQ(work.fft.q31[0], -2);
  EXPECT_EQ(work.fft.q31[1], -2);
  // Every entry in the window is now -2, below the -1 that an empty window reports, so the maximum
  // stays at -1. Entry 32, still INT32_MAX, lies just outside the window.
  EXPECT_EQ(out[0], -1);
}

}  // namespace
