#pragma once
// "zmqSink": pushes every frame that reaches it as one message to StreamEP,
// and an empty message as end of data at TearDown. Node messages it receives
// go out to PubParamPushEP; those pulled in on PubParamPullEP are published
// into its flow.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Core/FlowNode.h"
#include "Nodes/ZeroMQ/ZMQDeliveryWatch.h"
#include "Nodes/ZeroMQ/ZMQHandles.h"
#include "Nodes/ZeroMQ/ZMQLinkParameters.h"
#include "Nodes/ZeroMQ/ZMQParameterMessages.h"
#include "Nodes/ZeroMQ/ZMQPoller.h"

namespace Halvex::Corvane {

class ZMQSink : public FlowNode {
 public:
  explicit ZMQSink(uint32_t nodeId);

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

 private:
  // False when no receiver took the end of data within the delivery linger.
  bool SendEndOfData();
  // One Warning for the frames and the end of data that were not delivered.
  void ReportDiscarded(bool endOfDataDiscarded);

  // Members close in reverse order: the sockets before their context.
  ZMQLinkParameters link_;
  std::optional<int32_t> sendHighWaterMark_;
  ZMQContext context_;
  ZMQSocket stream_;
  // What BuildUp connected: a run may set another StreamEP before TearDown.
  std::string connectedStream_;
  // Frames queued while no receiver is connected, from BuildUp to TearDown.
  std::optional<ZMQDeliveryWatch> delivery_;
  ParameterMessagePush parameterPush_;
  std::unique_ptr<ZMQPoller> pullPoller_;
  // Frames refused by a full send queue, or queued and never taken, since
  // the last report.
  uint64_t discardedFrames_ = 0;
};

}  // namespace Halvex::Corvane
