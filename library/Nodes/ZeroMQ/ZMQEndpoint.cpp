/*
 * Wraps the libzmq calls for connecting, disconnecting, binding and unbinding, turning failures
 * into exceptions except on release. A bound socket should be released with the string
 * BindEndpoint returned, not the configured one.
 */
#include "Nodes/ZeroMQ/ZMQEndpoint.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <zmq.hpp>

#include "Core/Errors.h"
#include "Nodes/ZeroMQ/ZMQHandles.h"

namespace Halvex::Corvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRebindWindow = std::chrono::milliseconds(1000);
constexpr auto kRetryStep = std::chrono::milliseconds(5);

}  // namespace

void ConnectEndpoint(void* socket, const std::string& endpoint, std::optional<int> sendHighWaterMark) {
  if (endpoint.empty()) {
    throw FlowConfigurationError("Endpoint must be configured");
  }
  // Options are set ahead of the connect because libzmq applies them to connections made
  // afterwards.
  SetSocketOption(socket, ZMQ_LINGER, 0);
  if (sendHighWaterMark) {
    SetSocketOption(socket, ZMQ_SNDHWM, *sendHighWaterMark);
  }
  if (zmq_connect(socket, endpoint.c_str()) != 0) {
    throw zmq::error_t();
  }
}

void DisconnectDelivering(void* socket, const std::string& endpoint) {
  // The linger in force when the connection ends bounds its delivery.
  SetSocketOption(socket, ZMQ_LINGER, kDeliveryLingerMs);
  if (zmq_disconnect(socket, endpoint.c_str()) != 0) {
    throw zmq::error_t();
  }
}

std::string BindEndpoint(void* socket, const std::string& endpoint) {
  const auto deadline = Clock::now() + kRebindWindow;
  while (zmq_bind(socket, endpoint.c_str()) != 0) {
    // Only an address in use is worth retrying. The deadline is checked after a failed attempt, so
    // bind is tried at least once, and at 5 ms per pause at most about 200 times.
    if (zmq_errno() != EADDRINUSE || Clock::now() >= deadline) {
      throw zmq::error_t();
    }
    std::this_thread::sleep_for(kRetryStep);
  }
  char resolved[1024] = {};
  size_t size = sizeof(resolved);
  // If libzmq cannot name the endpoint, the configured text is returned, since the bind itself
  // succeeded.
  if (zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, resolved, &size) != 0 || resolved[0] == '\0') {
    return endpoint;
  }
  return resolved;
}

void ReleaseEndpoint(void* socket, const std::string& boundEndpoint) {
  zmq_unbind(socket, boundEndpoint.c_str());
}

}  // namespace Halvex::Corvane
