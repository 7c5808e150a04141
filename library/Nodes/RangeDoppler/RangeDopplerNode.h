#pragma once
// "rangeDoppler" (FFT length from the configuration) and "rangeDoppler_16"
// .. "rangeDoppler_4096" (that length only): one call per range bin of a
// frame-storage block. The bin's slow-time I/Q series is windowed, optionally
// freed of its window-weighted mean, zero-padded to the FFT length and
// transformed; the node emits the power |X|^2 or the complex spectrum in
// transform order, and optionally collects every bin's Doppler-centred row
// to emit the whole map with the last bin instead of its row.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/FrameTemplate.h"
#include "Core/Schema.h"
#include "Nodes/DSP/RangeDopplerHelper.h"

namespace Halvex::Corvane {

template <std::size_t FFTSIZE>
class RangeDopplerNode : public FlowNode {
 public:
  explicit RangeDopplerNode(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  void initialise(std::size_t rangeBinCount);
  // Fills the FFT buffer with the transform of one block (I values, then Q).
  void processRangeBin(gsl::span<const float> block, std::size_t length, std::size_t fftLength);
  void collectCentredRow(std::size_t bin, std::size_t fftLength);
  void writeBinFrame(const Serialization::SignalFrame& input, SignalFrame& output, int32_t bin,
                     std::size_t fftLength);
  void writeMapFrame(const Serialization::SignalFrame& input, SignalFrame& output, int32_t bin,
                     std::size_t fftLength);
  // Values per emitted row: N for power, 2N for the complex spectrum.
  std::size_t rowLength(std::size_t fftLength) const { return outputPower_ ? fftLength : 2 * fftLength; }

  frameConfig frameGeometry_;
  uint64_t rangeBins_ = 0;
  RangeDopplerHelper rdHelper_;
  bool enableDCRemoval_ = false;
  bool outputRangeDoppler2D_ = false;
  std::vector<float> collected_;
  // Every bin's row frame has the same layout.
  FrameTemplate binFrames_;
  std::vector<float> fftBuffer_;
  std::vector<float> window_;
  std::size_t fftLength_ = 0;
  int32_t fftWinType_ = 0;
  float fftWinTaperPercent_ = 0.0f;
  float windowSum_ = 0.0f;
  float normalizationFactor_ = 1.0f;
  bool outputPower_ = true;
  bool stateChangesSentWithRows_ = false;
  bool stateChangesSentWithMaps_ = false;
  bool initialised_ = false;
};

}  // namespace Halvex::Corvane
