#pragma once
// The link to a J9 simulator on this machine: connects to its TCP port,
// runs the I/O context on a pool thread, logs every interface call and
// consumes the simulator's log lines.
#include <cstdint>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>

#include "Service/Connection/AsioTCPConnection.h"
#include "Service/Connection/Connector.h"

namespace Halvex {

class CorvaneSimConnection : public Connector, public AsioTCPConnection {
 public:
  static constexpr uint32_t kDeviceID = 1659359474;

  // Connects at once; throws the resolve or connect error.
  explicit CorvaneSimConnection(int port);
  // Every send still under way completes with false before it returns.
  ~CorvaneSimConnection() override;

  std::string FirmwareVersion() override;
  uint32_t GetDeviceID() override;
  void Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
            SendDone done) override;
  void Send(const uint8_t* data, size_t len, SendDone done) override;
  void SetCallbacks(MessageCallback on_message, CloseCallback on_close) override;
  void SetOpen(uint32_t value) override;
  // Consumes the simulator's log lines (type 7), logged at Info.
  bool ProcessPkg(const HXRPCMessage& message) override;

 private:
  // Keeps the I/O context running after the read loop ended, so that later
  // sends still complete.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // One thread: the link's handlers never run concurrently.
  boost::asio::thread_pool pool_{1};
};

}  // namespace Halvex
