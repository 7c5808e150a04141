/*
 * Gates a flow on a state that text commands can change while it runs. SetParameters stores the
 * endpoints and the initial state, BuildUp opens the control socket and optionally a remote one,
 * and Process polls for commands before acting on the state. PollCommand hands each message to
 * HandleCommand, which sets the state and replies. TearDown closes the control side first and may
 * send one last command to the remote flow. The state is the link between these steps, and an
 * invalid one surfaces as an exception in Process.
 */
#include "Nodes/ZeroMQ/ZMQFlowControl.h"

#include <algorithm>
#include <cctype>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Nodes/ZeroMQ/FrameSlotAt.h"
#include "Nodes/ZeroMQ/ZMQLinkParameters.h"
#include "Nodes/ZeroMQ/ZMQRequest.h"

namespace Halvex::Corvane {

namespace {

constexpr uint32_t kFlowControlKey = Fnv1a("FlowControl");
constexpr uint32_t kControlEPKey = Fnv1a("ControlEP");
constexpr uint32_t kRemoteControlEPKey = Fnv1a("RemoteControlEP");
// Fixed ids, not the hashes of their names.
constexpr uint32_t kRemoteBuildUpCommandKey = 0x2afca529;
constexpr uint32_t kRemoteTearDownCommandKey = 0xd50d1cdc;

constexpr int64_t kControlTimeoutMs = 0;
constexpr int64_t kRemoteTimeoutMs = 250;

// An empty text counts as blank too. The unsigned char parameter matters because isspace is
// undefined for negative values.
bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The view points into the message, so it must not outlive it. The size is passed along because
// the data has no terminating zero.
std::string_view MessageText(const zmq::message_t& message) {
  return {static_cast<const char*>(message.data()), message.size()};
}

}  // namespace

ZMQFlowControl::ZMQFlowControl(uint32_t nodeId) : FlowNode(nodeId), controlPoller_(kControlTimeoutMs) {}

void ZMQFlowControl::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                   gsl::span<const ParameterSection> sections) {
  if (sections.empty()) {
    return;
  }
  const auto section = ParameterHelper::OwnSection(parameters, sections);
  // A missing key leaves the current value alone. An unknown text is stored as Invalid and does
  // not fail here but in Process.
  if (auto text = ReadOptionalString(section[kFlowControlKey])) {
    state_ = FlowControlStateFromText(*text);
  }
  if (auto endpoint = ReadOptionalString(section[kControlEPKey])) {
    controlEndpoint_ = std::move(*endpoint);
  }
  if (auto endpoint = ReadOptionalString(section[kRemoteControlEPKey])) {
    remoteEndpoint_ = std::move(endpoint);
  }
  if (auto text = ReadOptionalString(section[kRemoteBuildUpCommandKey])) {
    remoteBuildUpCommand_ = FlowControlStateFromText(*text);
  }
  if (auto text = ReadOptionalString(section[kRemoteTearDownCommandKey])) {
    remoteTearDownCommand_ = FlowControlStateFromText(*text);
  }
}

bool ZMQFlowControl::HasRemote() const { return remoteEndpoint_ && !IsBlank(*remoteEndpoint_); }

void ZMQFlowControl::BuildUp() {
  if (IsBlank(controlEndpoint_)) {
    throw FlowConfigurationError("ControlEP must be configured");
  }
  controlPoller_.AddSocket(context_.Get(), {controlEndpoint_, ZMQ_REP, std::nullopt, false});
  if (!HasRemote()) {
    return;
  }
  // One command is enough, for build-up or for tear-down; an endpoint without either is rejected.
  if (!remoteBuildUpCommand_ && !remoteTearDownCommand_) {
    throw FlowConfigurationError("Either or both of remote Control commands must be configured for RemoteControlEP: " +
                                 *remoteEndpoint_);
  }
  // The previous poller releases the endpoint before the new one binds it.
  remotePoller_.reset();
  // The poller is kept local until its socket has been added, so a failure there leaves
  // remotePoller_ null.
  auto poller = std::make_unique<ZMQPoller>(kRemoteTimeoutMs);
  poller->AddSocket(context_.Get(), {*remoteEndpoint_, ZMQ_REQ, std::nullopt, true});
  remotePoller_ = std::move(poller);
  if (remoteBuildUpCommand_) {
    CommandRemote(*remoteBuildUpCommand_);
  }
}

void ZMQFlowControl::CommandRemote(FlowControlState command) {
  // A missing reply is logged and the flow carries on. The text of a reply is not evaluated
  // either.
  const auto reply = Request(*remotePoller_, context_.Get(), *remoteEndpoint_, FlowControlStateText(command));
  if (reply) {
    CORVANE_LOG(LogLevel::Debug) << "Received: " << MessageText(reply->message);
  } else {
    CORVANE_LOG(LogLevel::Error) << "No reply received.";
  }
}

ProcessResult ZMQFlowControl::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  // The result can be ignored because the command has already changed state_, which the switch
  // reads for this very frame.
  PollCommand(0, false);
  for (;;) {
    switch (state_) {
      case FlowControlState::Run:
        return PassFrame(frames, inputs, output);
      case FlowControlState::Break:
        return ProcessResult::Break;
      case FlowControlState::Block:
        // The break leaves only the switch, so the loop then evaluates the new state. A wait ended
        // by Stop returns EndOfData, and another Block waits again.
        WaitForCommand();
        break;
      case FlowControlState::Stop:
        return ProcessResult::EndOfData;
      case FlowControlState::Invalid:
      default:
        // An unexpected command also leads here: "run" in lower case sets Invalid, is answered
        // "ERROR", and the frame fails.
        throw FlowProcessError("Invalid flow control state");
    }
  }
}

ProcessResult ZMQFlowControl::PassFrame(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                        SignalFrameIndex output) {
  // In place, the frame already sits where the next node expects it, so neither slot is looked up.
  if ((flags & NodeFlagInPlace) != 0) {
    return ProcessResult::Continue;
  }
  if (inputs.empty()) {
    throw FlowProcessError("Flow control needs an input frame to pass");
  }
  SignalFrame& input = FrameSlotAt(frames, inputs[0]);
  SignalFrame& target = FrameSlotAt(frames, output);
  // A slot shared by input and output already holds the frame.
  if (&input != &target) {
    target.CopyFrom(input.GetBuffer());
  }
  return ProcessResult::Continue;
}

bool ZMQFlowControl::PollCommand(int64_t timeoutMs, bool useTimeout) {
  bool applied = false;
  for (const auto& entry : controlPoller_.Receive(timeoutMs, useTimeout)) {
    if (entry.endpoint == controlEndpoint_) {
      CORVANE_LOG(LogLevel::Debug) << "Received Command: " << MessageText(entry.message);
      // Commands are applied in order and the last one decides. Run followed by Stop leaves Stop
      // and true; Run followed by an unknown text leaves Invalid and false.
      applied = HandleCommand(entry.message);
    }
  }
  return applied;
}

bool ZMQFlowControl::HandleCommand(const zmq::message_t& message) {
  const auto text = MessageText(message);
  state_ = FlowControlStateFromText(text);
  if (state_ == FlowControlState::Invalid) {
    // A REP socket has to answer a request before it can receive the next, so the error path
    // replies as well.
    controlPoller_.Send(controlEndpoint_, "ERROR", 0);
    CORVANE_LOG(LogLevel::Error) << "Unexpected command: " << text;
    return false;
  }
  controlPoller_.Send(controlEndpoint_, "OK", 0);
  return true;
}

void ZMQFlowControl::WaitForCommand() {
  CORVANE_LOG(LogLevel::Debug) << "WaitForCommand";
  // An unexpected text is answered and the wait goes on. The Invalid state it sets stays hidden
  // from Process, because the loop ends only after a valid command has replaced it.
  while (!PollCommand(-1, true)) {
  }
}

void ZMQFlowControl::TearDown() {
  controlPoller_.RemoveAll();
  if (!HasRemote()) {
    return;
  }
  // A remote endpoint without a poller means that BuildUp did not get as far as creating it.
  if (!remotePoller_) {
    throw FlowProcessError("ZMQPoller socket not instantiated.");
  }
  // After Stop the remote flow gets no tear-down command. Otherwise the command must go out before
  // the sockets are removed below, since it uses the same poller.
  if (remoteTearDownCommand_ && state_ != FlowControlState::Stop) {
    CommandRemote(*remoteTearDownCommand_);
  }
  remotePoller_->RemoveAll();
}

}  // namespace Halvex::Corvane

CORVANE_REGISTER_NODE(Halvex::Corvane::ZMQFlowControl, "zmqFlowControl");
