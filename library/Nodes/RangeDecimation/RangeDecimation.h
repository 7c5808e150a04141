#pragma once
// Range decimation of J5 baseband frames by an integer factor D, with the
// frame geometry rewritten to match (D times longer bins, n/D of them):
// "rangeDecimation" low-pass filters each I and Q profile and keeps every
// D-th sample; "rangeDecimationBasic" sums the first BinsToCombine bins of
// every block of D and divides by the square root of their number. Both size
// themselves from the first frame carrying the geometry and return Break
// before it; a factor of 1 passes frames through unchanged.
#include <array>
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FlowNodeConfiguration.h"
#include "Core/FrameConfig.h"
#include "Core/ParameterHelper.h"
#include "Nodes/RangeDecimation/ConvolutionDecimationFilter.h"

namespace Halvex::Corvane {

constexpr uint32_t kRangeDecimationTypeId = Fnv1a("rangeDecimation");
constexpr uint32_t kRangeDecimationBasicTypeId = Fnv1a("rangeDecimationBasic");

template <>
struct FlowNodeConfiguration<kRangeDecimationTypeId> {
  static constexpr std::size_t kCoefficientCapacity = 600;
  int32_t DecimFactor = 0;
  std::array<float, kCoefficientCapacity> coefficients{};
  uint64_t coefficientCount = 0;
};

// Geometry, set-up and frame handling shared by both nodes.
class RangeDecimationBase : public FlowNode {
 public:
  explicit RangeDecimationBase(uint32_t nodeId, int32_t decimationFactor = 0)
      : FlowNode(nodeId), decimationFactor_(decimationFactor) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 protected:
  // Reads the node's own keys of one section.
  virtual void ReadSection(ParameterHelper::SectionRef section) = 0;
  // Checks the settings and prepares for profiles of `bins` values.
  virtual void PrepareDecimation(uint32_t bins) = 0;
  // Decimates one profile of the configured length into `outputBins` values.
  virtual void DecimateRow(const float* in, float* out) = 0;

  int32_t decimationFactor_;

 private:
  void initialise(uint32_t rangeBinCount);

  frameConfig inputGeometry_;
  frameConfig outputGeometry_;
  uint32_t outputBins_ = 0;
  std::vector<float> outputValues_;
  bool initialised_ = false;
  bool stateChangesWritten_ = false;
};

class RangeDecimation : public RangeDecimationBase {
 public:
  explicit RangeDecimation(uint32_t nodeId) : RangeDecimationBase(nodeId) {}
  RangeDecimation(uint32_t nodeId, const FlowNodeConfiguration<kRangeDecimationTypeId>& configuration);

 private:
  void ReadSection(ParameterHelper::SectionRef section) override;
  void PrepareDecimation(uint32_t bins) override;
  void DecimateRow(const float* in, float* out) override;

  FlowNodeConfiguration<kRangeDecimationTypeId> configuration_;
  Algorithms::convolutionDecimationFilter filter_;
};

class RangeDecimationBasic : public RangeDecimationBase {
 public:
  explicit RangeDecimationBasic(uint32_t nodeId) : RangeDecimationBase(nodeId) {}

  // out[j] = (in[j·D] + … + in[j·D + K − 1]) / √K for j < n/D.
  void decimate(const float* in, float* out, uint32_t n) const;

 private:
  void ReadSection(ParameterHelper::SectionRef section) override;
  void PrepareDecimation(uint32_t bins) override;
  void DecimateRow(const float* in, float* out) override;

  int32_t binsToCombine_ = 1;
  // Fixed at set-up, so that later parameters cannot change the output size.
  uint32_t factor_ = 1;
  uint32_t combined_ = 1;
  uint32_t inputBins_ = 0;
};

template <>
FlowNode* CreateNodeByTypeId<kRangeDecimationTypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kRangeDecimationTypeId>& configuration);

}  // namespace Halvex::Corvane
