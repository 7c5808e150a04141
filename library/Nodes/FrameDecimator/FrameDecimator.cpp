/*
 * Forwards one frame of each period by counting calls. A parameter call loads the factor and index
 * and sets the count to zero. Each Process call then takes the current position, advances the
 * count and copies the input only when that position equals the index.
 */
#include "Nodes/FrameDecimator/FrameDecimator.h"

#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kDecimationFactorKey = 0x3c0107c5;
constexpr uint32_t kDecimationIndexKey = 0x4deff376;

// An Int32 value (sign-extended) wins over a UInt32 one (zero-extended).
void ReadInteger(ParameterHelper::ParameterRef parameter, int64_t& target) {
  if (const auto value = ParameterHelper::GetScalar<int32_t>(parameter)) {
    target = *value;
  } else if (const auto unsignedValue = ParameterHelper::GetScalar<uint32_t>(parameter)) {
    target = *unsignedValue;
  }
}

}  // namespace

void FrameDecimator::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                   gsl::span<const ParameterSection> sections) {
  if (const auto section = ParameterHelper::OwnOrMessageSection(parameters, sections)) {
    ReadInteger(section[kDecimationFactorKey], decimationFactor_);
    ReadInteger(section[kDecimationIndexKey], decimationIndex_);
  }
  counter_ = 0;
}

ProcessResult FrameDecimator::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  const uint64_t position = counter_;
  // The count advances before the comparison, so suppressed frames move the period on as well.
  // With factor 3 the positions run 0, 1, 2, 0.
  counter_ = position + 1 == static_cast<uint64_t>(decimationFactor_) ? 0 : position + 1;
  if (position != static_cast<uint64_t>(decimationIndex_)) {
    // The output slot is left untouched here, so it keeps whatever it held before.
    return ProcessResult::Break;
  }
  frames[output].CopyFrom(frames[inputs[0]].GetBuffer());
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(FrameDecimator, "frameDecimator");

}  // namespace Halvex::Corvane
