#pragma once
// "mtiPostScaling" (FFT length from the first frame) and "mtiPostScaling_16"
// .. "mtiPostScaling_4096": undoes, on range-Doppler power, the attenuation
// of the MTI filter applied over slow time before the transform. Every
// Doppler bin is multiplied by 1/|H[k]|^2 of the configured filter, the bins
// nearest zero Doppler held at the weight of a saturation index. Works in
// place on the range-Doppler frame of its input slot: the power row always,
// the Doppler-centred power map when asked to.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "Core/FlowNode.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"

namespace Halvex::Corvane {

template <std::size_t FFTSIZE>
class MTIPostScalingNode : public FlowNode, public RegisterParameter::Adapter {
 public:
  explicit MTIPostScalingNode(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  void initialise(std::size_t fftLength);
  void scaleMap(const Serialization::VariantArray& map);

  bool outputRangeDoppler2D_ = false;
  int32_t maxIndexSaturation_ = 0;
  boost::container::static_vector<float, 4> coefficients_;
  std::vector<float> weights_;
  bool initialised_ = false;
};

}  // namespace Halvex::Corvane
