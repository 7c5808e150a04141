#pragma once
// "zmqSource": pulls one frame per cycle from StreamEP into its output slot;
// an empty message ends the data. Node messages pulled in on PubParamPullEP
// are published into its flow; those it receives go out to PubParamPushEP.
#include <cstdint>
#include <memory>
#include <optional>

#include "Core/FlowNode.h"
#include "Nodes/ZeroMQ/ZMQHandles.h"
#include "Nodes/ZeroMQ/ZMQLinkParameters.h"
#include "Nodes/ZeroMQ/ZMQParameterMessages.h"
#include "Nodes/ZeroMQ/ZMQPoller.h"

namespace Halvex::Corvane {

class ZMQSource : public FlowNode {
 public:
  explicit ZMQSource(uint32_t nodeId);

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  // Waits (in polls of 250 ms) until a stream message arrives.
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

 private:
  // The result for one stream message; nothing when it was dropped.
  std::optional<ProcessResult> TakeStreamMessage(const zmq::message_t& message, SignalFrame& slot);

  bool overwriteTimestamp_ = false;
  std::optional<int32_t> receiveHighWaterMark_;
  ZMQLinkParameters link_;
  // Members close in reverse order: the sockets before their context.
  ZMQContext context_;
  ParameterMessagePush parameterPush_;
  std::unique_ptr<ZMQPoller> poller_;
};

}  // namespace Halvex::Corvane
