#include "Nodes/Multicast/MulticastSink.h"

#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Nodes/Multicast/MulticastParameters.h"

namespace Halvex::Corvane {

void MulticastSink::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                  gsl::span<const ParameterSection> sections) {
  if (sections.empty()) {
    return;  // node messages carry nothing for this node
  }
  ReadMulticastParameters(ParameterHelper::OwnSection(parameters, sections), "MulticastSink", settings_,
                          enableEndOfData_);
}

void MulticastSink::BuildUp() {
  CORVANE_LOG(LogLevel::Debug) << "MulticastSink::BuildUp()";
  portal_ = std::make_unique<MulticastPortal>(settings_);
}

ProcessResult MulticastSink::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) {
  for (const uint32_t input : inputs) {
    SignalFrame& slot = frames[input];
    // Once a send fell short, the rest of this cycle's frames stay unsent.
    if (slot.Status() == ProcessResult::Continue && !SendFlatbuffer(slot)) {
      return ProcessResult::Break;
    }
  }
  return ProcessResult::Continue;
}

bool MulticastSink::SendFlatbuffer(SignalFrame& slot) {
  const auto bytes = slot.GetBuffer();
  if (portal_->Send(bytes) < bytes.size()) {
    CORVANE_LOG(LogLevel::Warning) << "MulticastSink::Process could not send entire buffer";
    return false;
  }
  return true;
}

bool MulticastSink::ProcessCancel() {
  if (!portal_) {
    return false;
  }
  portal_->Cancel();
  return true;
}

void MulticastSink::TearDown() {
  // Taken out first so that the portal goes even when the last send fails.
  const auto portal = std::move(portal_);
  if (portal && enableEndOfData_) {
    portal->Send({});
    CORVANE_LOG(LogLevel::Debug1) << "MulticastSink::TearDown sent EOD";
  }
}

CORVANE_REGISTER_NODE(MulticastSink, "multicastSink");

}  // namespace Halvex::Corvane
