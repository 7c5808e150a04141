/*
 * Keeps a set of sockets and waits for input on them together. sockets_ owns each socket under its
 * endpoint, while items_ lists the same raw handles for zmq_poll, so AddSocket and Close must
 * change both in step. Receive goes from a ready handle back to its endpoint, and the sending
 * calls go from endpoint to socket. The context must outlive the sockets made from it.
 */
#include "Nodes/ZeroMQ/ZMQPoller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Nodes/ZeroMQ/ZMQEndpoint.h"

namespace Halvex::Corvane {

// Goes through Close, because destroying the map alone would not call ReleaseEndpoint for bound
// sockets.
ZMQPoller::~ZMQPoller() { RemoveAll(); }

void ZMQPoller::AddSocket(void* context, const ZMQSocketSettings& settings) {
  // A socket already made for this endpoint gives way (and its address).
  auto existing = sockets_.find(settings.endpoint);
  if (existing != sockets_.end()) {
    Close(existing);
  }
  auto socket = std::make_unique<ZMQSocket>(context, settings.socketType);
  SetSocketOption(socket->Get(), ZMQ_LINGER, 0);
  if (settings.receiveHighWaterMark) {
    // libzmq applies this limit only to later binds and connects, so it is set before either.
    SetSocketOption(socket->Get(), ZMQ_RCVHWM, *settings.receiveHighWaterMark);
  }
  std::string boundEndpoint;
  if (settings.bind) {
    // Kept apart from the map key, because the release needs the endpoint as BindEndpoint returned
    // it. A throw here leaves both containers without the new socket.
    boundEndpoint = BindEndpoint(socket->Get(), settings.endpoint);
  } else if (zmq_connect(socket->Get(), settings.endpoint.c_str()) != 0) {
    throw zmq::error_t();
  }
  items_.push_back(zmq_pollitem_t{socket->Get(), 0, ZMQ_POLLIN, 0});
  sockets_.emplace(settings.endpoint, Entry{std::move(socket), std::move(boundEndpoint)});
}

bool ZMQPoller::Send(const std::string& endpoint, std::string_view text, int flags) {
  void* socket = Find(endpoint).socket->Get();
  if (zmq_send(socket, text.data(), text.size(), flags) < 0) {
    if (zmq_errno() != EAGAIN) {
      throw zmq::error_t();
    }
    return false;
  }
  CORVANE_LOG(LogLevel::Debug) << "Send Message: " << text;
  return true;
}

bool ZMQPoller::WaitWritable(const std::string& endpoint, int64_t timeoutMs) {
  zmq_pollitem_t item{Find(endpoint).socket->Get(), 0, ZMQ_POLLOUT, 0};
  const int ready = zmq_poll(&item, 1, static_cast<long>(timeoutMs));
  // A signal is no error: ready stays negative and the caller sees false, as after a time-out.
  if (ready < 0 && zmq_errno() != EINTR) {
    throw zmq::error_t();
  }
  return ready > 0;
}

std::vector<ZMQReceived> ZMQPoller::Receive(int64_t timeoutMs, bool useTimeout) {
  // timeoutMs counts only with useTimeout: with a default of 250, Receive(0) waits up to 250 ms
  // and Receive(0, true) returns at once.
  const int64_t timeout = useTimeout ? timeoutMs : defaultTimeoutMs_;
  std::vector<ZMQReceived> received;
  if (items_.empty()) {
    // zmq_poll over no items does not wait as asked.
    if (timeout > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    }
    return received;
  }
  const int ready = zmq_poll(items_.data(), static_cast<int>(items_.size()), static_cast<long>(timeout));
  if (ready < 0) {
    // A signal ends the wait early, as a time-out would.
    if (zmq_errno() != EAGAIN && zmq_errno() != EINTR) {
      throw zmq::error_t();
    }
    return received;
  }
  for (const auto& item : items_) {
    if ((item.revents & ZMQ_POLLIN) == 0) {
      continue;
    }
    zmq::message_t message;
    // Takes one message per socket even if more are queued; the rest stay for the next call. The
    // poll has just reported input, so EAGAIN is unexpected here and raises.
    if (zmq_msg_recv(message.handle(), item.socket, ZMQ_DONTWAIT) < 0) {
      if (zmq_errno() == EAGAIN) {
        throw FlowProcessError("No value received.");
      }
      throw zmq::error_t();
    }
    received.push_back({EndpointOf(item.socket), std::move(message)});
  }
  return received;
}

void ZMQPoller::RemoveSocket(const std::string& endpoint) {
  auto entry = sockets_.find(endpoint);
  if (entry == sockets_.end()) {
    throw FlowProcessError("Endpoint not found.");
  }
  Close(entry);
}

void ZMQPoller::RemoveAll() {
  while (!sockets_.empty()) {
    Close(sockets_.begin());
  }
}

ZMQPoller::Entry& ZMQPoller::Find(const std::string& endpoint) {
  auto entry = sockets_.find(endpoint);
  if (entry == sockets_.end()) {
    throw FlowProcessError("Endpoint not found.");
  }
  return entry->second;
}

const std::string& ZMQPoller::EndpointOf(void* socket) const {
  for (const auto& [endpoint, entry] : sockets_) {
    if (entry.socket->Get() == socket) {
      return endpoint;
    }
  }
  throw FlowConfigurationError("No valid endpoint found.");
}

void ZMQPoller::Close(std::map<std::string, Entry>::iterator entry) {
  void* socket = entry->second.socket->Get();
  // The poll item goes before the socket is closed, or the next zmq_poll would be given a dead
  // handle.
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [socket](const zmq_pollitem_t& item) { return item.socket == socket; }),
               items_.end());
  if (!entry->second.boundEndpoint.empty()) {
    // Needs the socket still open; the erase below closes it.
    ReleaseEndpoint(socket, entry->second.boundEndpoint);
  }
  sockets_.erase(entry);
}

}  // namespace Halvex::Corvane
