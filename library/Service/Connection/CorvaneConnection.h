#pragma once
// The transport under the HXRPC client: sends messages asynchronously, hands
// every received message it does not consume to a callback, and answers a
// few questions about the device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Service/Connection/HXRPCMessage.h"

namespace Halvex {

class CorvaneConnection {
 public:
  using MessageCallback = std::function<void(std::unique_ptr<HXRPCMessage>)>;
  using CloseCallback = std::function<void()>;
  // Runs exactly once per send, on a thread of the link: true when the whole
  // message was written, false when it was not (failed, dropped or abandoned).
  using SendDone = std::function<void(bool)>;

  virtual ~CorvaneConnection() = default;

  virtual std::string FirmwareVersion() = 0;
  virtual uint32_t GetDeviceID() = 0;
  // One message: the header bytes, then the payload bytes. Nothing is
  // copied: both buffers stay valid and unchanged until `done` has run.
  virtual void Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
                    SendDone done) = 0;
  virtual void Send(const uint8_t* data, size_t len, SendDone done) = 0;
  // Callbacks run on the link's thread, messages in the order of arrival;
  // `on_close` tells that no more messages will come.
  virtual void SetCallbacks(MessageCallback on_message, CloseCallback on_close) = 0;
  virtual void SetOpen(uint32_t value) = 0;
  virtual void UpdateBusSpeed() = 0;
  // Flow control for whoever queues the messages: PauseReceiving, called
  // from the message callback, stops the link taking further messages from
  // the peer (which then has to wait) until every pause has been matched by
  // a ResumeReceiving, which may come from any thread, also before its pause.
  virtual void PauseReceiving() = 0;
  virtual void ResumeReceiving() = 0;
};

}  // namespace Halvex
