#pragma once
// In-place static clutter removal with a first-order recursive background
// per value: out = (x − background)·(α + 1)/2, then background = (1 − α)·x +
// α·background, where α ramps as a^(N/(k+1)) over the first N frames up to
// IIRCoeff a. Zero gain at DC, unit gain at half the frame rate.
// "StaticRemovalInplace_IIR" filters J5 baseband frames; the J9 form keeps
// one background per transmit channel and picks it by each frame's Tx mask.
// Both must run in place, size themselves from the first frame carrying the
// geometry and return Break before it.
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FlowNodeConfiguration.h"
#include "Core/FrameConfig.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {

constexpr uint32_t kStaticRemovalIIRTypeId = Fnv1a("StaticRemovalInplace_IIR");
// Fixed; flows may also name the type, whose hash is registered too.
constexpr uint32_t kStaticRemovalIIRJ9TypeId = 2898091978u;

struct StaticRemovalIIRSettings {
  float IIRCoeff = 0.0f;
  int32_t IIRRampLength = 0;
};

template <>
struct FlowNodeConfiguration<kStaticRemovalIIRTypeId> : StaticRemovalIIRSettings {};
template <>
struct FlowNodeConfiguration<kStaticRemovalIIRJ9TypeId> : StaticRemovalIIRSettings {};

class StaticRemovalInplace_IIR : public FlowNode {
 public:
  explicit StaticRemovalInplace_IIR(uint32_t nodeId, const StaticRemovalIIRSettings& settings = {})
      : FlowNode(nodeId), settings_(settings) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  // One step of the coefficient ramp, once per processed frame.
  void updateSmoothCoeff();
  // The filter step over `count` values against the same number of backgrounds.
  void update(float* values, float* background, std::size_t count) const;

  float CurrentCoefficient() const { return alpha_; }

 protected:
  virtual void ReadSection(ParameterHelper::SectionRef section);
  // The geometry's range-bin count, refused when no frame of this node's kind
  // can have it, before any background is sized from it.
  virtual std::size_t CheckedBinCount(const frameConfig& geometry) const;
  // Takes the geometry from the frame while the node is not set up, and sets
  // it up when the geometry is valid: a background of `valuesPerBin` zeros
  // per range bin. True once set up.
  bool InitialiseFrom(SignalFrame& input, const char* logText, std::size_t valuesPerBin);
  bool Initialised() const { return initialised_; }

  frameConfig geometry_;
  std::vector<float> background_;

 private:
  StaticRemovalIIRSettings settings_;
  bool initialised_ = false;
  uint64_t frameCount_ = 0;
  int32_t rampLength_ = 0;
  float alpha_ = 0.0f;
  float finalCoefficient_ = 0.0f;
};

class StaticRemovalInplace_IIR_J9 : public StaticRemovalInplace_IIR {
 public:
  using StaticRemovalInplace_IIR::StaticRemovalInplace_IIR;

  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  void ReadSection(ParameterHelper::SectionRef section) override;
  std::size_t CheckedBinCount(const frameConfig& geometry) const override;

  int32_t numTxChannels_ = 0;
  // Fixed at set-up: the backgrounds and the values each of them holds.
  uint32_t transmitters_ = 0;
  std::size_t valuesPerTransmitter_ = 0;
};

template <>
FlowNode* CreateNodeByTypeId<kStaticRemovalIIRTypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kStaticRemovalIIRTypeId>& configuration);
template <>
FlowNode* CreateNodeByTypeId<kStaticRemovalIIRJ9TypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kStaticRemovalIIRJ9TypeId>& configuration);

}  // namespace Halvex::Corvane
