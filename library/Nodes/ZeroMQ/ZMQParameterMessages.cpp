/*
 * Carries node messages between a flow and a ZeroMQ link. Outgoing messages pass from
 * ReadLinkParameters to Forward, which connects at the first message after an endpoint was set;
 * incoming ones are verified before they are published.
 */
#include "Nodes/ZeroMQ/ZMQParameterMessages.h"

#include <cerrno>
#include <vector>

#include "Core/Log.h"
#include "Core/Schema.h"
#include "Nodes/ZeroMQ/ZMQEndpoint.h"

namespace Halvex::Corvane {

void ParameterMessagePush::SetEndpoint(std::string endpoint) {
  // Left connected, the socket would share the messages between both peers.
  Disconnect();
  endpoint_ = std::move(endpoint);
}

void ParameterMessagePush::Forward(gsl::span<const uint8_t> message) {
  if (!endpoint_) {
    return;
  }
  if (!connected_) {
    // If this throws, connected_ is still false, so the next message tries to connect again.
    ConnectEndpoint(socket_.Get(), *endpoint_, std::nullopt);
    connectedEndpoint_ = *endpoint_;
    connected_ = true;
  }
  // EAGAIN means a full queue or no peer yet; the message is then dropped with an Error line,
  // while other failures raise.
  if (zmq_send(socket_.Get(), message.data(), message.size(), ZMQ_DONTWAIT) < 0) {
    if (zmq_errno() != EAGAIN) {
      throw zmq::error_t();
    }
    CORVANE_LOG(LogLevel::Error) << "Failed Sending Publish Parameters.";
    return;
  }
  CORVANE_LOG(LogLevel::Debug) << "SetParameters" << " sent Published Parameters";
}

void ParameterMessagePush::Disconnect() {
  if (connected_) {
    // Cleared first, so that a second call does nothing even if the disconnect throws.
    connected_ = false;
    DisconnectDelivering(socket_.Get(), connectedEndpoint_);
  }
}

ParameterHelper::SectionRef ReadLinkParameters(gsl::span<const uint8_t> parameters,
                                               gsl::span<const ParameterSection> sections, ZMQLinkParameters& link,
                                               ParameterMessagePush& push) {
  if (sections.empty()) {
    push.Forward(parameters);
    return {};
  }
  const auto section = ParameterHelper::OwnSection(parameters, sections);
  // Without a section of its own the node keeps its link and push endpoint as they are.
  if (!section) {
    return section;
  }
  if (auto pushEndpoint = link.Read(section)) {
    push.SetEndpoint(std::move(*pushEndpoint));
  }
  return section;
}

bool PublishReceivedParameters(FlowNode& node, const zmq::message_t& message) {
  // libzmq hands out received bytes at any alignment; readers need them aligned.
  const auto* data = static_cast<const uint8_t*>(message.data());
  const std::vector<uint8_t> bytes(data, data + message.size());
  // Both the check and the publishing use the aligned copy, not the message's own memory.
  if (!Serialization::VerifySizePrefixedParameterSetBuffer(bytes)) {
    CORVANE_LOG(LogLevel::Warning) << "Dropped a received node message that is no valid ParameterSet ("
                                   << bytes.size() << " bytes)";
    return false;
  }
  node.services->Events().PublishMessage(&node, bytes);
  return true;
}

}  // namespace Halvex::Corvane
