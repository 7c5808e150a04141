#pragma once
// Phase-noise correction of J5 baseband frames: every range profile is
// rotated so that the bin nearest a reference range has phase zero (and,
// with amplitude correction, the amplitude of the first corrected profile).
// "pnCorr" writes a corrected copy; "pnCorrInplace" corrects the input frame
// where it lies. Both size themselves from the first frame carrying the
// geometry and return Break before it.
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FlowNodeConfiguration.h"
#include "Core/FrameConfig.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"
#include "Nodes/PhaseNoiseCorrection/PhaseNoiseCorrectionModule.h"

namespace Halvex::Corvane {

constexpr uint32_t kPhaseNoiseCorrectionTypeId = Fnv1a("pnCorr");
constexpr uint32_t kPhaseNoiseCorrectionInplaceTypeId = Fnv1a("pnCorrInplace");

struct PhaseNoiseCorrectionSettings {
  bool EnablePhaseCorr = true;
  bool EnableAmpCorr = false;
  // Metres; the default lies before any range offset, so a flow must set it.
  float ReferenceRangePhaseCorrection = -10000.0f;
};

template <>
struct FlowNodeConfiguration<kPhaseNoiseCorrectionInplaceTypeId> : PhaseNoiseCorrectionSettings {};

// What both nodes share: settings, geometry, the module and its set-up.
class PhaseNoiseCorrectionBase : public FlowNode {
 public:
  explicit PhaseNoiseCorrectionBase(uint32_t nodeId, const PhaseNoiseCorrectionSettings& settings = {})
      : FlowNode(nodeId), settings_(settings) {}

 protected:
  // The checked I and Q rows of the input frame after set-up; null when the
  // node has no input or the geometry is not known yet.
  float* PrepareRows(SignalFrameSpan frames, SignalFrameIndexSpan inputs, uint32_t& bins);

  PhaseNoiseCorrectionSettings settings_;
  frameConfig geometry_;
  Algorithms::PhaseNoiseCorrectionModule module_;
  bool initialised_ = false;

 private:
  void initialise();
};

class PhaseNoiseCorrection : public PhaseNoiseCorrectionBase, public RegisterParameter::Adapter {
 public:
  using PhaseNoiseCorrectionBase::PhaseNoiseCorrectionBase;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  std::vector<float> work_;
  bool stateChangesWritten_ = false;
};

class PhaseNoiseCorrectionInplace : public PhaseNoiseCorrectionBase {
 public:
  using PhaseNoiseCorrectionBase::PhaseNoiseCorrectionBase;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
};

template <>
FlowNode* CreateNodeByTypeId<kPhaseNoiseCorrectionInplaceTypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kPhaseNoiseCorrectionInplaceTypeId>& configuration);

}  // namespace Halvex::Corvane
