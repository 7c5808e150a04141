#pragma once
// "multicastSource": turns each datagram from its multicast group into the
// frame of its output slot. Datagrams are frames as a multicastSink sends
// them or, with FlatbufferInput false, J5 baseband records.
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/FlowNode.h"
#include "Nodes/File/BasebandFrame.h"
#include "Nodes/Multicast/MulticastPortal.h"

namespace Halvex::Corvane {

class MulticastSource : public FlowNode {
 public:
  explicit MulticastSource(uint32_t nodeId) : FlowNode(nodeId) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  bool ProcessCancel() override;
  void TearDown() override;

 private:
  ProcessResult ReceiveFlatbuffer(SignalFrame& slot);
  ProcessResult ReceiveBasebandData(SignalFrame& slot);

  MulticastPortalSettings settings_;
  std::unique_ptr<MulticastPortal> portal_;
  std::vector<uint8_t> receiveBuffer_;
  bool flatbufferInput_ = true;
  bool enableEndOfData_ = true;
  bool overwriteTimestamp_ = false;
  // Keeps the last bin count; the geometry goes without BinLength.
  BasebandFrameWriter basebandFrames_{false};
};

}  // namespace Halvex::Corvane
