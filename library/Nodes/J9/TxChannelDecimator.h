#pragma once
// "TxChannelDecimator": passes on, byte for byte, only the J9 RF frames of
// one transmit channel (TxChannel 0 or 1; -1 passes every frame), so that a
// flow can treat an interleaved two-Tx stream per channel. A frame with both
// bits set counts as Tx1.
#include <cstdint>

#include "Core/FlowNode.h"
#include "Core/Hash.h"

namespace Halvex::Corvane {

constexpr uint32_t kTxChannelDecimatorTypeId = Fnv1a("TxChannelDecimator");
static_assert(kTxChannelDecimatorTypeId == 0xd8af902eu);

class TxChannelDecimator : public FlowNode {
 public:
  explicit TxChannelDecimator(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  int32_t txChannel_ = 0;
};

}  // namespace Halvex::Corvane
