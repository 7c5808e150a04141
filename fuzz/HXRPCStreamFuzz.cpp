// Bytes from a J9 peer into the simulator link and the HXRPC client: the
// peer's end of a loopback TCP connection takes the three requests of open
// calls (ids 1, 3 and 5: a flow load, a frame stream, a parameter), writes
// the input and closes its sending side. The calls are read while the link
// has not reported the close, then read empty. (A call the peer answered
// with an unknown type is forgotten pending: callers read with time-outs.)
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Core/Log.h"
#include "Service/Connection/CorvaneSimConnection.h"
#include "Service/Connection/HXRPCClient.h"
#include "corvane/corvane.h"
#include "schema/RpcReply_generated.h"

namespace {

namespace S = Halvex::Serialization;
using Client = HXRPCClient<std::unique_ptr<Halvex::CorvaneSimConnection>>;

constexpr size_t kRequestBytes = 3 * (kHXRPCHeaderSize + 4);

// A listening socket on 127.0.0.1 for the whole run.
class Listener {
 public:
  Listener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
  }
  int Port() const { return port_; }
  int Accept() const { return ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int socket_;
  int port_ = 0;
};

void ReadAll(int socket, size_t count) {
  uint8_t buffer[kRequestBytes];
  while (count > 0) {
    const ssize_t got = ::read(socket, buffer, std::min(count, sizeof buffer));
    if (got <= 0) {
      return;
    }
    count -= static_cast<size_t>(got);
  }
}

void WriteAll(int socket, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);
    if (written <= 0) {
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

template <typename Call>
void ReadQueued(Call& call) {
  while (call->Read(0) != nullptr || call->Rejected()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Listener listener = [] {
    corvane_set_logger([](void*, uint32_t, const char*) {}, nullptr);
    return Listener();
  }();
  Client client(std::make_unique<Halvex::CorvaneSimConnection>(listener.Port()));
  const int peer = listener.Accept();
  auto load = client.Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
  auto frames = client.Call<S::SignalFrame>(HXRPCMethod::StreamSignalFrames, nullptr, 0);
  auto parameter = client.Call<S::Void>(HXRPCMethod::SetParameter, nullptr, 0);
  // The peer writes beside the reader, as a client that stops reading
  // while its calls are unread must not stop this run.
  std::thread writer([&] {
    ReadAll(peer, kRequestBytes);
    WriteAll(peer, data, size);
    ::shutdown(peer, SHUT_WR);
  });
  // A call on a closed client has id 0.
  bool closed = false;
  while (!closed) {
    ReadQueued(load);
    ReadQueued(frames);
    ReadQueued(parameter);
    closed = client.Call<S::Void>(HXRPCMethod::SetParameter, nullptr, 0)->Id() == 0;
    if (!closed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ReadQueued(load);
  ReadQueued(frames);
  ReadQueued(parameter);
  writer.join();
  // Closed with a reset: a connection per input would otherwise leave
  // thousands in TIME_WAIT and run out of local ports.
  const linger reset{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(peer);
  return 0;
}
