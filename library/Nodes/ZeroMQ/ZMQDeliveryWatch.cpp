/*
 * Counts messages that were queued while a socket had no peer, using the events of a libzmq
 * monitor. The constructor attaches the monitor, Update turns its events into the peer flag and
 * the counter, and Queued adds to the counter while the flag is down. Lost keeps polling for a
 * late handshake until its time limit. The flag is only as recent as the last Update.
 */
#include "Nodes/ZeroMQ/ZMQDeliveryWatch.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace Halvex::Corvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWatchedEvents = ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED;

// Each watch binds a name of its own; libzmq releases an inproc name late.
std::string MonitorEndpoint() {
  static std::atomic<uint64_t> watches{0};
  return "inproc://zmq-delivery-watch-" + std::to_string(++watches);
}

}  // namespace

ZMQDeliveryWatch::ZMQDeliveryWatch(void* context, void* socket) : socket_(socket), events_(context, ZMQ_PAIR) {
  const std::string endpoint = MonitorEndpoint();
  if (zmq_socket_monitor(socket_, endpoint.c_str(), kWatchedEvents) != 0) {
    throw zmq::error_t();
  }
  SetSocketOption(events_.Get(), ZMQ_LINGER, 0);
  if (zmq_connect(events_.Get(), endpoint.c_str()) != 0) {
    // The error is captured first because stopping the monitor may overwrite errno. The monitor is
    // stopped here since a throwing constructor never reaches the destructor.
    const zmq::error_t failure;
    zmq_socket_monitor(socket_, nullptr, 0);
    throw failure;
  }
}

// A null endpoint stops the monitor. The watched socket is not owned and must still be open at
// this point.
ZMQDeliveryWatch::~ZMQDeliveryWatch() { zmq_socket_monitor(socket_, nullptr, 0); }

void ZMQDeliveryWatch::Update() {
  // An event is two parts: 16-bit event and 32-bit value, then the endpoint.
  uint8_t head[6];
  char address[256];
  for (;;) {
    const int size = zmq_recv(events_.Get(), head, sizeof(head), ZMQ_DONTWAIT);
    if (size < 0) {
      if (zmq_errno() == EAGAIN || zmq_errno() == EINTR) {
        return;
      }
      throw zmq::error_t();
    }
    // The remaining parts are drained before the size check, so even a skipped event leaves the
    // next receive at the start of a message.
    int more = 0;
    size_t moreSize = sizeof(more);
    while (zmq_getsockopt(events_.Get(), ZMQ_RCVMORE, &more, &moreSize) == 0 && more != 0) {
      zmq_recv(events_.Get(), address, sizeof(address), 0);
    }
    if (size < 2) {
      continue;
    }
    uint16_t event = 0;
    std::memcpy(&event, head, sizeof(event));
    if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) {
      // The queue goes to the new peer.
      peerUp_ = true;
      waiting_ = 0;
    } else if (event == ZMQ_EVENT_DISCONNECTED) {
      peerUp_ = false;
    }
  }
}

void ZMQDeliveryWatch::Queued() {
  // Three messages without a peer give 3, a handshake clears them to 0, and one more after a
  // disconnect gives 1.
  if (!peerUp_) {
    ++waiting_;
  }
}

uint64_t ZMQDeliveryWatch::Lost(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Update();
  while (waiting_ > 0) {
    // The cast truncates, so less than a millisecond left ends the wait. An interrupted poll
    // simply comes back here with the time recomputed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      break;
    }
    zmq_pollitem_t item{events_.Get(), 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, static_cast<long>(left)) < 0 && zmq_errno() != EINTR) {
      throw zmq::error_t();
    }
    Update();
  }
  return waiting_;
}

}  // namespace Halvex::Corvane
