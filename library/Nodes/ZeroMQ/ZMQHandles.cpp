/*
 * Ties libzmq contexts and sockets to object lifetime and reports failures as zmq::error_t.
 * Sockets must be destroyed before their context, whose termination blocks while any remain open.
 */
#include "Nodes/ZeroMQ/ZMQHandles.h"

#include <cerrno>

namespace Halvex::Corvane {

ZMQContext::ZMQContext() : context_(zmq_ctx_new()) {
  if (context_ == nullptr) {
    throw zmq::error_t();
  }
}

ZMQContext::~ZMQContext() {
  // Termination waits for sockets still lingering; a signal interrupts it.
  while (zmq_ctx_term(context_) == -1 && zmq_errno() == EINTR) {
  }
}

ZMQSocket::ZMQSocket(void* context, int type) : socket_(zmq_socket(context, type)) {
  if (socket_ == nullptr) {
    throw zmq::error_t();
  }
}

ZMQSocket::~ZMQSocket() { zmq_close(socket_); }

void SetSocketOption(void* socket, int option, int value) {
  // The size passed is that of an int, so this suits only options libzmq defines as int.
  if (zmq_setsockopt(socket, option, &value, sizeof(value)) != 0) {
    throw zmq::error_t();
  }
}

}  // namespace Halvex::Corvane
