/*
 * Windows, zero-pads and transforms each block of an integer baseband frame twice, once in 32-bit
 * and once in 16-bit fixed point, and sends out both spectra with the power of the 32-bit one.
 * Process checks the frame first; the first frame to pass sizes the buffers through initialise,
 * and later frames reuse them. They may bring fewer blocks but not more, and NFFT has to stay as
 * it was. The work buffers are members overwritten by each frame, so two Process calls on one node
 * must not overlap.
 */
#include "Nodes/FFTOnly/FFTOnly.h"

#include <algorithm>
#include <string>

#include "CmsisDsp.h"
#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/RadarSemantics.h"
#include "Nodes/NodeSizeInfo.h"

namespace Halvex::Corvane {
namespace {

constexpr const char* kMissingBasebandText =
    "fftOnlyNode expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_INT32.";
constexpr const char* kMissingWindowText =
    "fftOnlyNode expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_FFT_WINDOW with a value per sample.";

// CMSIS-DSP has a constant table set per length. A length not listed here gives null, which
// Transform has to test for.
const arm_cfft_instance_q31* Q31Instance(std::size_t fftSize) {
  switch (fftSize) {
    case 16:
      return &arm_cfft_sR_q31_len16;
    case 32:
      return &arm_cfft_sR_q31_len32;
    case 64:
      return &arm_cfft_sR_q31_len64;
    case 128:
      return &arm_cfft_sR_q31_len128;
    default:
      return nullptr;
  }
}

const arm_cfft_instance_q15* Q15Instance(std::size_t fftSize) {
  switch (fftSize) {
    case 16:
      return &arm_cfft_sR_q15_len16;
    case 32:
      return &arm_cfft_sR_q15_len32;
    case 64:
      return &arm_cfft_sR_q15_len64;
    case 128:
      return &arm_cfft_sR_q15_len128;
    default:
      return nullptr;
  }
}

// The last two arguments ask for a forward transform with bit reversal, so bins come out in
// natural order. For a length without an instance, the windowed and padded samples stay as they
// are.
void Transform(std::size_t fftSize, int32_t* data) {
  if (const auto* instance = Q31Instance(fftSize)) {
    arm_cfft_q31(instance, data, 0, 1);
  }
}

void Transform(std::size_t fftSize, int16_t* data) {
  if (const auto* instance = Q15Instance(fftSize)) {
    arm_cfft_q15(instance, data, 0, 1);
  }
}

// The low bits of a product, formed without signed overflow.
template <typename Sample>
Sample WrappingProduct(Sample a, Sample b) {
  // Unsigned arithmetic wraps where signed overflow would be undefined. The product is not
  // rescaled, so a window value of 1 leaves a sample unchanged, and in 16 bits 300 * 300 = 90000
  // becomes 24464.
  return static_cast<Sample>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A block is zero-padded up to the FFT length, never cut.
void RequireBlockFits(std::size_t samples, std::size_t fftSize) {
  // A block exactly as long as the FFT passes and simply gets no padding.
  if (samples > fftSize) {
    throw FlowProcessError("fftOnlyNode block of " + std::to_string(samples) + " samples is longer than NFFT " +
                           std::to_string(fftSize) + ".");
  }
}

// Works in place on interleaved re, im pairs. data must have room for 2 * fftSize values, of which
// the first 2 * count are filled. The length check comes first because a count above fftSize would
// put the start of the padding range behind its end.
template <typename Sample>
void WindowPadTransform(Sample* data, const Sample* window, std::size_t count, std::size_t fftSize) {
  RequireBlockFits(count, fftSize);
  for (std::size_t i = 0; i < count; ++i) {
    data[2 * i] = WrappingProduct(data[2 * i], window[i]);
    data[2 * i + 1] = WrappingProduct(data[2 * i + 1], window[i]);
  }
  // The buffer is reused and still holds the previous frame's spectrum here, so the tail has to be
  // cleared on each call and not just once.
  std::fill(data + 2 * count, data + 2 * fftSize, Sample{0});
  Transform(fftSize, data);
}

// Blocks and samples per block of an integer baseband array: [B, 2, L] or
// [2, L] (any other shape of two or more dimensions is one block of L).
struct BlockLayout {
  std::size_t blocks = 0;
  std::size_t samples = 0;
};

// Reads [4, 2, 64] as 4 blocks of 64 samples and [2, 64] as one block of 64. The first needs at
// least 2 * 4 * 64 = 512 values; surplus values are accepted and not read.
BlockLayout ReadLayout(const flatbuffers::Vector<uint16_t>* shape, std::size_t valueCount) {
  if (shape == nullptr || shape->size() < 2) {
    throw FlowProcessError("fftOnlyNode needs a baseband shape of at least two dimensions.");
  }
  BlockLayout layout{1, shape->Get(1)};
  if (shape->size() == 3) {
    layout = {shape->Get(0), shape->Get(2)};
  }
  if (valueCount < 2 * layout.blocks * layout.samples) {
    throw FlowProcessError("fftOnlyNode baseband data are shorter than their shape.");
  }
  return layout;
}

}  // namespace

void FFTOnly::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                            gsl::span<const ParameterSection> sections) {
  // The view of the caller's bytes is set only while the parameters are registered and emptied
  // afterwards, so the node keeps no reference to a buffer it does not own.
  parameterBuffer = parameters;
  for (const ParameterSection& section : sections) {
    registerParam_2D<int>(section.sectionKey, "NFFT", RegisterParameter::paramType::Int, "i", 1, 1, {&NFFT_},
                          "FFT length");
  }
  parameterBuffer = {};
}

// Sizes the buffers for good: blocks becomes the upper limit for later frames. initialised_ is set
// last, so a throw on the way leaves the node to try again with the next frame.
void FFTOnly::initialise(std::size_t blocks, std::size_t fftSize) {
  if (NFFT_ < 1 || fftSize != static_cast<std::size_t>(NFFT_)) {
    throw FlowProcessError("fftsize in incoming signalframe doesnt match registered parameter");
  }
  if (fftSize > kMaxFftSize || blocks * fftSize > kMaxBins) {
    throw FlowProcessError("fftOnlyNode cannot hold " + std::to_string(blocks) + " block(s) of NFFT " +
                           std::to_string(fftSize) + ": its buffers hold at most " + std::to_string(kMaxFftSize) +
                           " bins a block and " + std::to_string(kMaxBins) + " in all.");
  }
  CORVANE_LOG(LogLevel::Debug3) << "initialising fftOnlyNode " << id << " for " << blocks << " blocks of " << fftSize;
  // Spectra take two values per bin, the power one. scratch_ needs just fftSize values, since half
  // of a complex spectrum is fftSize / 2 bins of two values.
  q31Spectra_.resize(2 * blocks * fftSize, 0);
  q31Window_.resize(fftSize, 0);
  scratch_.resize(fftSize, 0);
  q31Power_.resize(blocks * fftSize, 0);
  q15Spectra_.resize(2 * blocks * fftSize, 0);
  q15Window_.resize(fftSize, 0);
  blocks_ = blocks;
  fftSize_ = fftSize;
  initialised_ = true;
}

void FFTOnly::doFFT_processing(int32_t* data, const int32_t* window, std::size_t count) const {
  WindowPadTransform(data, window, count, fftSize_);
}

void FFTOnly::doFFT_processing(int16_t* data, const int16_t* window, std::size_t count) const {
  WindowPadTransform(data, window, count, fftSize_);
}

// Moves bin 0 to the middle. With 64 bins, 32 to 63 come first and 0 to 31 follow, so zero
// frequency ends up at index 32. The first half is saved in scratch_ because the second is copied
// over it.
void FFTOnly::SwapHalves(int32_t* spectrum) {
  std::copy(spectrum, spectrum + fftSize_, scratch_.begin());
  std::copy(spectrum + fftSize_, spectrum + 2 * fftSize_, spectrum);
  std::copy(scratch_.begin(), scratch_.end(), spectrum + fftSize_);
}

ProcessResult FFTOnly::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  if (inputs[0] >= frames.size() || output >= frames.size()) {
    throw FlowProcessError("fftOnlyNode frame slot out of range.");
  }
  const Serialization::SignalFrame* input = ReadSignalFrame(frames[inputs[0]]);
  const auto [shape, data] = GetSignalHelper<int32_t>(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_INT32);
  if (data == nullptr) {
    throw FlowProcessError(kMissingBasebandText);
  }
  const BlockLayout layout = ReadLayout(shape, data->size());
  if (NFFT_ < 1) {
    throw FlowConfigurationError("NFFT must be at least 1 in fftOnlyNode.");
  }
  // The buffers keep their first size, so a changed NFFT is refused instead of being run on
  // buffers of the old length.
  if (initialised_ && static_cast<std::size_t>(NFFT_) != fftSize_) {
    throw FlowConfigurationError("NFFT of fftOnlyNode changed after its buffers were sized for " +
                                 std::to_string(fftSize_) + ".");
  }
  // Block length and window are checked before initialise, so a frame that fails here cannot fix
  // the buffer sizes.
  RequireBlockFits(layout.samples, static_cast<std::size_t>(NFFT_));
  const auto [windowShape, window] =
      GetSignalHelper<int32_t>(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_FFT_WINDOW);
  if (window == nullptr || window->size() < layout.samples) {
    throw FlowProcessError(kMissingWindowText);
  }
  if (!initialised_) {
    initialise(layout.blocks, static_cast<std::size_t>(NFFT_));
  }
  if (layout.blocks > blocks_) {
    throw FlowProcessError("fftOnlyNode frame has " + std::to_string(layout.blocks) + " blocks, more than the " +
                           std::to_string(blocks_) + " it was sized for.");
  }

  for (std::size_t i = 0; i < layout.samples; ++i) {
    q31Window_[i] = window->Get(static_cast<flatbuffers::uoffset_t>(i));
    // Keeps the low 16 bits, so a window value outside the int16 range does not keep its value on
    // this path.
    q15Window_[i] = static_cast<int16_t>(q31Window_[i]);
  }
  const int32_t* samples = data->data();
  for (std::size_t j = 0; j < layout.blocks; ++j) {
    const int32_t* in = samples + 2 * j * layout.samples;
    int32_t* q31 = q31Spectra_.data() + 2 * j * fftSize_;
    int16_t* q15 = q15Spectra_.data() + 2 * j * fftSize_;
    for (std::size_t i = 0; i < layout.samples; ++i) {
      q31[2 * i] = in[i];
      q31[2 * i + 1] = in[layout.samples + i];
      q15[2 * i] = static_cast<int16_t>(in[i]);
      q15[2 * i + 1] = static_cast<int16_t>(in[layout.samples + i]);
    }
    doFFT_processing(q31, q31Window_.data(), layout.samples);
    SwapHalves(q31);
    doFFT_processing(q15, q15Window_.data(), layout.samples);
    // Computed after SwapHalves, so power bin k belongs to spectrum bin k. The 16-bit spectrum is
    // not swapped and keeps bin 0 first.
    arm_cmplx_mag_squared_q31(q31, q31Power_.data() + j * fftSize_, static_cast<uint32_t>(fftSize_));
  }

  // Read before the output is written, because the output slot may be the input slot, and input
  // points into that slot's buffer.
  const uint32_t counter = input->counter();
  const uint64_t timestamp = input->timestamp();
  const std::size_t blocks = layout.blocks;
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray(fbb, counter, timestamp, 0, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_INT32,
                                      {blocks, 2 * fftSize_}, q31Spectra_, ARRAY_SEMANTIC_POWER_INT32,
                                      {blocks, fftSize_}, q31Power_, ARRAY_SEMANTIC_BBIQ_INT16,
                                      {std::size_t{1}, 2 * blocks * fftSize_}, q15Spectra_);
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(FFTOnly, "fftOnlyNode");
CORVANE_SIZE_INFO(size_info_fftOnlyNode, SizeInfo::Record<sizeof(FFTOnly)>("fftOnlyNode"));

}  // namespace Halvex::Corvane
