#pragma once
// "quiralmlpreProc": the first step of the machine-learning presence path.
// Takes a block [F frames, C power channels, B bins, K = 2 (I, Q)] of
// baseband floats, keeps every n-th bin, cuts out a bin interval and writes
// the high- and low-power channel as two matrices (rows: kept bin and I/Q
// component, columns: frames), optionally with every row centred and of
// unit length. The first frame fixes the dimensions for the node's life.
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Nodes/ML/MLIds.h"

namespace Halvex::Corvane {

class QuiralMLPreProc : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = MLIds::kPreProcType;
  using Matrix = Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

  explicit QuiralMLPreProc(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

  // Each row of `matrix`, in place: minus its mean, divided by its norm.
  static void Normalize(Matrix matrix);

 private:
  const Serialization::VariantArray& FindInput(const Serialization::SignalFrame* frame) const;
  void LateBuildUp(gsl::span<const uint16_t> shape);
  void CheckBlock(const Serialization::VariantArray& array) const;
  void Decimate(gsl::span<const float> data);
  void SeparateHighLowPower();
  Matrix CreateMap(std::vector<float>& buffer);

  static constexpr int32_t kHighPowerChannel = 1;
  static constexpr int32_t kLowPowerChannel = 0;
  static constexpr int32_t kValuesPerBin = 2;

  bool normalize_ = false;
  bool built_ = false;
  int32_t frames_ = 0;
  int32_t channels_ = 0;
  int32_t bins_ = 0;
  int32_t rangeDecimFactor_ = 0;
  int32_t interval_[2] = {0, 0};
  int32_t first_ = 0;
  int32_t last_ = 0;
  std::size_t keptBins_ = 0;
  std::size_t decimatedPerFrame_ = 0;
  std::size_t stride_ = 0;  // input values per kept pair
  std::vector<float> lowPower_;
  std::vector<float> highPower_;
  std::vector<float> decimated_;
  uint32_t outputSignal_ = 0;
  uint32_t lowPowerArray_ = 0;
  uint32_t highPowerArray_ = 0;
  bool inputSignalSet_ = false;
  uint32_t inputSignal_ = 0;
  bool inputArraySet_ = false;
  uint32_t inputArray_ = 0;
};

}  // namespace Halvex::Corvane
