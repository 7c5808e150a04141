#include "Nodes/PhaseNoiseCorrection/PhaseNoiseCorrection.h"

#include <cmath>
#include <limits>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kEnablePhaseCorrKey = Fnv1a("EnablePhaseCorr");
constexpr uint32_t kEnableAmpCorrKey = Fnv1a("EnableAmpCorr");
constexpr uint32_t kReferenceRangeKey = Fnv1a("ReferenceRangePhaseCorrection");

// The tests compare this text in full, so both must change together.
constexpr const char* kMissingArrayText =
    "PNCORR expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";

// The bin nearest the reference range, halves rounded away from zero. A
// reference beyond every representable bin stays beyond all bins.
uint32_t ReferenceBin(float referenceRange, const frameConfig& geometry) {
  const double bin = std::round((static_cast<double>(referenceRange) - geometry.rangeOffset) / geometry.binLength);
  // The negated test also refuses NaN. With offset 0 and 0.5 m bins, -0.2 m gives -0.4, which
  // rounds to -0.0 and passes as bin 0.
  if (!(bin >= 0.0)) {
    throw FlowConfigurationError("Phase-noise reference is before range offset.");
  }
  // Converting a double too large for uint32_t is undefined, hence the clamp; the module leaves
  // profiles alone when the reference is not below their bin count.
  return bin >= std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(bin);
}

}  // namespace

void PhaseNoiseCorrectionBase::initialise() {
  CORVANE_LOG(LogLevel::Debug3) << "initialising phasenoisecorrection node " << id;
  // A new module also starts without a reference amplitude.
  module_ = Algorithms::PhaseNoiseCorrectionModule(ReferenceBin(settings_.ReferenceRangePhaseCorrection, geometry_),
                                                   settings_.EnableAmpCorr, settings_.EnablePhaseCorr);
  // Only a log entry: the node still runs, with angle 0 and scale 1, so the factor is (1, 0).
  if (!settings_.EnableAmpCorr && !settings_.EnablePhaseCorr) {
    CORVANE_LOG(LogLevel::Debug)
        << "phasenoisecorrection: Both phase and amplitude correction turned off, this node not needed or not "
           "configured";
  }
  // Set last, so a throw from ReferenceBin leaves the node open to another set-up attempt.
  initialised_ = true;
}

float* PhaseNoiseCorrectionBase::PrepareRows(SignalFrameSpan frames, SignalFrameIndexSpan inputs, uint32_t& bins) {
  if (inputs.empty()) {
    return nullptr;
  }
  SignalFrame& input = frames[inputs[0]];
  if (!initialised_) {
    // Geometry is read until set-up succeeds; after that, the stored one applies to later frames.
    geometry_ = ReadFrameConfig(GetStateChanges(ReadSignalFrame(input)));
    if (!geometry_.valid) {
      return nullptr;
    }
    initialise();
  }
  // Runs for each frame, not just the first, since a later array could differ from geometry_.
  const FloatArrayView array =
      FindFloatArray(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingArrayText);
  bins = CheckJ5Rows(array, geometry_);
  return array.values.data();
}

void PhaseNoiseCorrection::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                         gsl::span<const ParameterSection>) {
  using RegisterParameter::paramType;
  parameterBuffer = parameters;
  registerParam<bool>("AmpPhaseCorrection.EnablePhaseCorr", paramType::Bool, "b", 1, &settings_.EnablePhaseCorr,
                      "Enable/disable phasenoise correction");
  registerParam<bool>("AmpPhaseCorrection.EnableAmpCorr", paramType::Bool, "b", 1, &settings_.EnableAmpCorr,
                      "Enable/disable ampcorrection when using phasenoisecorr");
  registerParam<float>("AmpPhaseCorrection.ReferenceRangePhaseCorrection", paramType::Float, "f", 1,
                       &settings_.ReferenceRangePhaseCorrection,
                       "The phase noise correction will choose rangebin closest to this range as correction bin");
  // Drops the view of the caller's bytes once the three parameters are registered.
  parameterBuffer = {};
}

ProcessResult PhaseNoiseCorrection::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                            SignalFrameIndex output) {
  // Taken before PrepareRows, which may set initialised_ during this call.
  const bool wasInitialised = initialised_;
  uint32_t bins = 0;
  const float* rows = PrepareRows(frames, inputs, bins);
  if (rows == nullptr) {
    return ProcessResult::Break;
  }
  if (!wasInitialised) {
    work_.reserve(2 * static_cast<std::size_t>(CheckJ5BinCount(geometry_)));
  }
  work_.assign(rows, rows + 2 * static_cast<std::size_t>(bins));
  module_.doPhaseNoiseCorrection(work_.data(), work_.data() + bins, bins, 0);
  WriteJ5Baseband(frames[output], *ReadSignalFrame(frames[inputs[0]]), work_, bins, geometry_, stateChangesWritten_);
  return ProcessResult::Continue;
}

void PhaseNoiseCorrectionInplace::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                                gsl::span<const ParameterSection> sections) {
  // When several sections carry the same key, the last one wins.
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    ParameterHelper::ReadScalar(section[kEnablePhaseCorrKey], settings_.EnablePhaseCorr);
    ParameterHelper::ReadScalar(section[kEnableAmpCorrKey], settings_.EnableAmpCorr);
    ParameterHelper::ReadScalar(section[kReferenceRangeKey], settings_.ReferenceRangePhaseCorrection);
  }
}

ProcessResult PhaseNoiseCorrectionInplace::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                   SignalFrameIndex) {
  uint32_t bins = 0;
  float* rows = PrepareRows(frames, inputs, bins);
  if (rows == nullptr) {
    return ProcessResult::Break;
  }
  // rows points into the input frame, so this writes the result there.
  module_.doPhaseNoiseCorrection(rows, rows + bins, bins, 0);
  return ProcessResult::Continue;
}

template <>
FlowNode* CreateNodeByTypeId<kPhaseNoiseCorrectionInplaceTypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kPhaseNoiseCorrectionInplaceTypeId>& configuration) {
  // The configuration is copied into settings_ as its base type; the caller owns the node.
  return new PhaseNoiseCorrectionInplace(nodeId, configuration);
}

CORVANE_REGISTER_NODE(PhaseNoiseCorrection, "pnCorr");
CORVANE_REGISTER_NODE(PhaseNoiseCorrectionInplace, "pnCorrInplace");

}  // namespace Halvex::Corvane
