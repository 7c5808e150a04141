#pragma once
// "zmqFlowControl": lets another program or flow run, pause, hold or stop
// this flow. Commands arrive as text requests on a REP socket connected to
// ControlEP and are answered "OK" or "ERROR". Optionally it commands a remote
// flow at RemoteControlEP once at BuildUp and once at TearDown.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Core/FlowNode.h"
#include "Nodes/ZeroMQ/FlowControlState.h"
#include "Nodes/ZeroMQ/ZMQHandles.h"
#include "Nodes/ZeroMQ/ZMQPoller.h"

namespace Halvex::Corvane {

class ZMQFlowControl : public FlowNode {
 public:
  explicit ZMQFlowControl(uint32_t nodeId);

  void BuildUp() override;
  // Node messages (empty section list) are ignored.
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

  // Applies the pending commands; true when the last one was valid.
  bool PollCommand(int64_t timeoutMs, bool useTimeout);
  // Applies one command and answers it; false for an unexpected text.
  bool HandleCommand(const zmq::message_t& message);
  // Blocks until a valid command has been applied.
  void WaitForCommand();

 private:
  ProcessResult PassFrame(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output);
  bool HasRemote() const;
  void CommandRemote(FlowControlState command);

  // Members close in reverse order: the sockets before their context.
  ZMQContext context_;
  std::string controlEndpoint_;
  FlowControlState state_ = FlowControlState::Run;
  ZMQPoller controlPoller_;
  std::optional<std::string> remoteEndpoint_;
  std::optional<FlowControlState> remoteBuildUpCommand_;
  std::optional<FlowControlState> remoteTearDownCommand_;
  std::unique_ptr<ZMQPoller> remotePoller_;
};

}  // namespace Halvex::Corvane
