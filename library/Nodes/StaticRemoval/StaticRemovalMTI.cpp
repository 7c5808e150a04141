#include "Nodes/StaticRemoval/StaticRemovalMTI.h"

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kCoefficientsKey = Fnv1a("MTIFilterCoeffsVec");

constexpr const char* kMissingArrayText =
    "StaticRemoval_IIR expected SIGNAL_SEMANTIC_RADAR_FRAME / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";

}  // namespace

StaticRemovalInplace_MTI::Filter::Filter(const std::vector<float>& taps) : coefficients(taps.begin(), taps.end()) {
  // The instance keeps pointers to the coefficients and the state, so both live in the same
  // record. The state needs taps + block size - 1 entries: 4 + 64 - 1 = 67 at most.
  arm_fir_init_f32(&instance, static_cast<uint16_t>(coefficients.size()), coefficients.data(), state.data(),
                   kSetUpBlockSize);
}

void StaticRemovalInplace_MTI::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                             gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& entry : sections) {
    ParameterHelper::ReadVector(ParameterHelper::FindSection(parameters, entry.sectionKey)[kCoefficientsKey],
                                coefficients_);
  }
}

void StaticRemovalInplace_MTI::initialise(std::size_t rangeBinCount) {
  CORVANE_LOG(LogLevel::Debug3) << "initialising StaticRemoval_MTI node " << id;
  if (coefficients_.empty()) {
    throw FlowConfigurationError("No MTIFilterCoeffsVec given to StaticRemovalInplace_MTI node");
  }
  filters_.clear();
  filters_.reserve(2 * rangeBinCount);
  for (std::size_t i = 0; i < 2 * rangeBinCount; ++i) {
    filters_.push_back(std::make_unique<Filter>(coefficients_));
  }
}

void StaticRemovalInplace_MTI::update(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // The block is a single sample, well below the 64 for which the state was sized.
    arm_fir_f32(&filters_[i]->instance, values + i, values + i, 1);
  }
}

ProcessResult StaticRemovalInplace_MTI::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = frames[inputs[0]];
  const FloatArrayView array =
      FindFloatArray(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingArrayText);
  const std::size_t values = 2 * static_cast<std::size_t>(IQRowLength(array));
  if (!geometry_.valid) {
    const frameConfig geometry = ReadFrameConfig(GetStateChanges(ReadSignalFrame(input)));
    if (!geometry.valid) {
      return ProcessResult::Break;
    }
    initialise(CheckJ5BinCount(geometry));
    // Stored only after initialise has succeeded. If that throws, the node still counts as not set
    // up and a later frame with a geometry tries again.
    geometry_ = geometry;
  }
  // A narrower frame is accepted; the filters beyond its values are skipped and keep their
  // history.
  if (values > filters_.size()) {
    throw FlowProcessError("StaticRemovalInplace_MTI frame has more range bins than configured");
  }
  update(array.values.data(), values);
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(StaticRemovalInplace_MTI, "StaticRemovalInplace_MTI");

}  // namespace Halvex::Corvane
