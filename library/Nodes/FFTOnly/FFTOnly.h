#pragma once
// "fftOnlyNode": fixed-point spectra of integer J5 baseband blocks. Every
// block of the frame is windowed with the integer window the frame carries,
// zero-padded to NFFT and transformed in Q31 and, from the low 16 bits of the
// same samples, in Q15; the Q31 spectra leave with their halves swapped
// (bins NFFT/2..NFFT-1 first) together with their Q31 powers, the Q15
// spectra in natural order, one slot of 2·NFFT values per block.
//
// All working memory lives in fixed-capacity buffers inside the node, sized
// once from the first frame's block count and NFFT; nothing is allocated
// while frames are processed. Lengths 16 to 128 are transformed, any other
// length passes the windowed, zero-padded samples on untransformed.
#include <cstddef>
#include <cstdint>

#include <boost/container/static_vector.hpp>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"

namespace Halvex::Corvane {

constexpr uint32_t kFFTOnlyTypeId = Fnv1a("fftOnlyNode");

// Window array of the integer J5 frame: Int32, one value per sample.
constexpr uint32_t ARRAY_SEMANTIC_FFT_WINDOW = 3067976864;
constexpr uint32_t ARRAY_SEMANTIC_BBIQ_INT32 = 0x1aa79bac;
constexpr uint32_t ARRAY_SEMANTIC_POWER_INT32 = 0x91532c95;
constexpr uint32_t ARRAY_SEMANTIC_BBIQ_INT16 = 2527219378;

class FFTOnly : public FlowNode, public RegisterParameter::Adapter {
 public:
  // Blocks times FFT length, and the FFT length, that the buffers can hold.
  static constexpr std::size_t kMaxBins = 18432;
  static constexpr std::size_t kMaxFftSize = 1024;

  explicit FFTOnly(uint32_t nodeId) : FlowNode(nodeId) {}
  ~FFTOnly() override = default;

  void BuildUp() override {}
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override {}

  // Sizes the buffers for `blocks` blocks of `fftSize` bins and fixes both;
  // `fftSize` must be the configured NFFT, and more than the capacities hold
  // raises the containers' capacity error.
  void initialise(std::size_t blocks, std::size_t fftSize);

  // Windows the first `count` complex values of `data` (products keep the
  // low 32 or 16 bits), zeroes the rest up to NFFT and transforms them in
  // place when NFFT has a fixed-point transform.
  void doFFT_processing(int32_t* data, const int32_t* window, std::size_t count) const;
  void doFFT_processing(int16_t* data, const int16_t* window, std::size_t count) const;

 private:
  void SwapHalves(int32_t* spectrum);

  boost::container::static_vector<int32_t, 2 * kMaxBins> q31Spectra_;
  boost::container::static_vector<int32_t, kMaxFftSize> q31Window_;
  boost::container::static_vector<int32_t, kMaxFftSize> scratch_;
  boost::container::static_vector<int32_t, kMaxBins> q31Power_;
  boost::container::static_vector<int16_t, 2 * kMaxBins> q15Spectra_;
  boost::container::static_vector<int16_t, kMaxFftSize> q15Window_;
  bool initialised_ = false;
  // The configured FFT length, and the one the buffers were sized for.
  int32_t NFFT_ = 0;
  std::size_t fftSize_ = 0;
  std::size_t blocks_ = 0;
};

}  // namespace Halvex::Corvane
