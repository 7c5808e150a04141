#pragma once
// A set of sockets polled together for input, each known by the endpoint it
// was made for. Built on zmq_poll, the poll call every libzmq build exports.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zmq.hpp>

#include "Nodes/ZeroMQ/ZMQHandles.h"

namespace Halvex::Corvane {

struct ZMQSocketSettings {
  std::string endpoint;
  int socketType = 0;
  std::optional<int32_t> receiveHighWaterMark;
  bool bind = false;
};

struct ZMQReceived {
  std::string endpoint;
  zmq::message_t message;
};

class ZMQPoller {
 public:
  // A time-out of -1 waits without limit.
  explicit ZMQPoller(int64_t defaultTimeoutMs) : defaultTimeoutMs_(defaultTimeoutMs) {}
  ~ZMQPoller();
  ZMQPoller(const ZMQPoller&) = delete;
  ZMQPoller& operator=(const ZMQPoller&) = delete;

  int64_t DefaultTimeout() const { return defaultTimeoutMs_; }

  // Creates the socket (linger 0), binds or connects it and polls it for input.
  void AddSocket(void* context, const ZMQSocketSettings& settings);
  // Sends `text` as one message; false when libzmq would have to wait
  // (EAGAIN), in which case the message is dropped.
  bool Send(const std::string& endpoint, std::string_view text, int flags);
  // Waits until the endpoint's socket can take a message; false on time-out.
  bool WaitWritable(const std::string& endpoint, int64_t timeoutMs);
  // One message from every socket that is ready within the time-out (the
  // default one unless `useTimeout`), in registration order.
  std::vector<ZMQReceived> Receive(int64_t timeoutMs = 0, bool useTimeout = false);
  void RemoveSocket(const std::string& endpoint);
  void RemoveAll();

 private:
  struct Entry {
    std::unique_ptr<ZMQSocket> socket;
    std::string boundEndpoint;  // empty for connected sockets
  };

  Entry& Find(const std::string& endpoint);
  const std::string& EndpointOf(void* socket) const;
  void Close(std::map<std::string, Entry>::iterator entry);

  int64_t defaultTimeoutMs_;
  std::map<std::string, Entry> sockets_;
  std::vector<zmq_pollitem_t> items_;
};

}  // namespace Halvex::Corvane
