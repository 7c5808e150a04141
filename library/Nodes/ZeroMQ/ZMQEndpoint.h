#pragma once
// Connecting, binding and releasing endpoints of libzmq sockets. libzmq
// failures raise zmq::error_t.
#include <optional>
#include <string>

namespace Halvex::Corvane {

// How long a closing sender keeps delivering what it has queued.
constexpr int kDeliveryLingerMs = 1000;

// Connects a sending socket with linger 0 and, when given, the send
// high-water mark. An empty endpoint is a FlowConfigurationError.
void ConnectEndpoint(void* socket, const std::string& endpoint, std::optional<int> sendHighWaterMark);

// Disconnects after letting the queued messages go out for at most
// kDeliveryLingerMs; with linger 0 libzmq would drop them at once.
void DisconnectDelivering(void* socket, const std::string& endpoint);

// Binds, retrying for a short while when the address is still held by a
// listener that is just being closed. Returns the endpoint libzmq resolved
// (a wildcard port becomes the real one), which is what unbinding takes.
std::string BindEndpoint(void* socket, const std::string& endpoint);

// Unbinds ahead of closing the socket, so the listener starts closing at
// once. A failure is ignored: the socket is being released anyway.
void ReleaseEndpoint(void* socket, const std::string& boundEndpoint);

}  // namespace Halvex::Corvane
