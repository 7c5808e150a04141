#include "Core/FrameInputNode.h"

#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

CORVANE_REGISTER_NODE(FrameInputNode, "frameInput");

FrameInputNode::ReadFrameFunction& FrameInputNode::ReadFrame() {
  static ReadFrameFunction readFrame;
  return readFrame;
}

ProcessResult FrameInputNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) {
  const ReadFrameFunction& readFrame = ReadFrame();
  if (!readFrame) {
    return ProcessResult::EndOfData;
  }
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  const auto result = static_cast<ProcessResult>(readFrame(id, &data, &size));
  // Anything up to the size prefix alone holds no frame.
  if (data == nullptr || size <= sizeof(uint32_t)) {
    if (result != ProcessResult::Continue) {
      return result;
    }
    CORVANE_LOG(LogLevel::Warning) << "frameInput node " << id << " got no frame from the host";
    return ProcessResult::Break;
  }
  // Frames from the host are checked like every frame from outside the
  // process: the nodes behind read them without a check of their own.
  const gsl::span<const uint8_t> frame = hostFrame_.Align({data, size});
  if (!Serialization::VerifySizePrefixedSignalFrameBuffer(frame)) {
    throw FlowProcessError("frameInput node " + std::to_string(id) + " got a damaged frame of " +
                           std::to_string(size) + " bytes from the host");
  }
  frames[output].CopyFrom(frame);
  return result;
}

}  // namespace Halvex::Corvane
