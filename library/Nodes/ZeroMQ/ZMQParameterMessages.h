#pragma once
// Node messages across a ZeroMQ link: the push side forwards the messages a
// node receives in its flow, the pull side publishes the ones that arrive.
#include <cstdint>
#include <optional>
#include <string>

#include <gsl/span>
#include <zmq.hpp>

#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"
#include "Nodes/ZeroMQ/ZMQHandles.h"
#include "Nodes/ZeroMQ/ZMQLinkParameters.h"

namespace Halvex::Corvane {

class ParameterMessagePush {
 public:
  explicit ParameterMessagePush(void* context) : socket_(context, ZMQ_PUSH) {}

  // Takes effect at the next message, which connects again.
  void SetEndpoint(std::string endpoint);
  // Sends the message unchanged without waiting; nothing without an endpoint.
  void Forward(gsl::span<const uint8_t> message);
  // Ends the connection made by Forward, if any.
  void Disconnect();

 private:
  ZMQSocket socket_;
  std::optional<std::string> endpoint_;
  std::string connectedEndpoint_;
  bool connected_ = false;
};

// The SetParameters step the source and sink share: a node message (no
// sections) is forwarded through `push` and gives no section; otherwise the
// link parameters are read from the node's own section, which is returned
// for the node's own keys.
ParameterHelper::SectionRef ReadLinkParameters(gsl::span<const uint8_t> parameters,
                                               gsl::span<const ParameterSection> sections, ZMQLinkParameters& link,
                                               ParameterMessagePush& push);

// Publishes a received message into the node's flow when it is a well-formed
// size-prefixed ParameterSet; otherwise drops it with a Warning. True when
// published.
bool PublishReceivedParameters(FlowNode& node, const zmq::message_t& message);

}  // namespace Halvex::Corvane
