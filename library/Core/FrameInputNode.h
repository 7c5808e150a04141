#pragma once
// "frameInput": a source node whose frames come from the host through one
// process-wide read function (installed by the C interface).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "Core/AlignedRecord.h"
#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class FrameInputNode : public FlowNode {
 public:
  // (node id, out data, out size) -> ProcessResult value. The data is one
  // size-prefixed SignalFrame that must stay valid until the call returns.
  using ReadFrameFunction = std::function<int(uint32_t nodeId, const uint8_t** data, std::size_t* size)>;

  // Shared by every flow in the process; empty until installed.
  static ReadFrameFunction& ReadFrame();

  using FlowNode::FlowNode;

  // EndOfData without a read function. A frame is copied into the output
  // slot; when the host answers Continue but gives no frame, the node
  // answers Break so that no stale slot passes for a new frame.
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // The host's frame, copied only when it is not aligned for the check.
  AlignedRecord hostFrame_;
};

}  // namespace Halvex::Corvane
