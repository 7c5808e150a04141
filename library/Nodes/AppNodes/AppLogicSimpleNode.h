#pragma once
// "AppLogicSimpleNode": presence from the fast cluster rows of the 1-D
// detector. A frame with any row is a "yes"; an M-of-N switch over the last
// 16 answers gives the presence, written as a human_presence frame with the
// distance and strength of the first row while present.
#include <array>
#include <cstdint>

#include "Core/FlowNode.h"
#include "Nodes/AppNodes/PresenceHistory.h"

namespace Halvex::Corvane {

class AppLogicSimpleNode : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = 3460667884u;  // "AppLogicSimpleNode"
  static constexpr std::size_t kHistoryLength = 16;
  static constexpr std::size_t kDebugRecordLength = 10;

  explicit AppLogicSimpleNode(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  void Switch(uint8_t candidate);
  void TakeRecord(gsl::span<const float> rows, bool hasRows);

  uint8_t state_ = 0;
  std::array<int32_t, 2> M_{};
  std::array<int32_t, 2> N_{};
  PresenceHistory history_;
  bool enableDebug_ = false;
  std::array<int32_t, 5> output_{};
  std::array<float, kDebugRecordLength> debug_{};
  std::size_t debugLength_ = 0;
};

}  // namespace Halvex::Corvane
