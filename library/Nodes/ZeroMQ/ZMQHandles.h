#pragma once
// Owning handles of a libzmq context and socket. Failures raise zmq::error_t,
// which carries errno and libzmq's text.
#include <zmq.hpp>

namespace Halvex::Corvane {

class ZMQContext {
 public:
  ZMQContext();
  ~ZMQContext();
  ZMQContext(const ZMQContext&) = delete;
  ZMQContext& operator=(const ZMQContext&) = delete;

  void* Get() const { return context_; }

 private:
  void* context_;
};

class ZMQSocket {
 public:
  ZMQSocket(void* context, int type);
  ~ZMQSocket();
  ZMQSocket(const ZMQSocket&) = delete;
  ZMQSocket& operator=(const ZMQSocket&) = delete;

  void* Get() const { return socket_; }

 private:
  void* socket_;
};

// One int-valued socket option.
void SetSocketOption(void* socket, int option, int value);

}  // namespace Halvex::Corvane
