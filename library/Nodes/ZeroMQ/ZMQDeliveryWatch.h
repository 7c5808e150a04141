#pragma once
// Follows, through a socket monitor, whether a connecting PUSH socket has a
// peer, and counts the messages queued while it has none: libzmq keeps those
// for a peer that may still come and drops them without a word when the
// socket lets go of the endpoint before one does.
#include <chrono>
#include <cstdint>

#include "Nodes/ZeroMQ/ZMQHandles.h"

namespace Halvex::Corvane {

class ZMQDeliveryWatch {
 public:
  // Starts monitoring `socket`, before it connects; the events come in on a
  // socket of `context`.
  ZMQDeliveryWatch(void* context, void* socket);
  ~ZMQDeliveryWatch();
  ZMQDeliveryWatch(const ZMQDeliveryWatch&) = delete;
  ZMQDeliveryWatch& operator=(const ZMQDeliveryWatch&) = delete;

  // Takes in what the monitor has reported so far, without waiting.
  void Update();
  // One message went into the socket's queue.
  void Queued();
  // Once the socket has let go of its endpoint: waits up to `limit` for a
  // peer to take the messages still waiting for one; how many it did not.
  uint64_t Lost(std::chrono::milliseconds limit);

 private:
  void* socket_;
  ZMQSocket events_;
  bool peerUp_ = false;
  // Queued since the last peer went away (or since the start): all go to
  // the next peer, or none.
  uint64_t waiting_ = 0;
};

}  // namespace Halvex::Corvane
