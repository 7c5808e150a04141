#pragma once
// Shared pieces of the connection tests: reply buffers and a connection
// that records what the client sends and delivers what a test gives it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Service/Connection/CorvaneConnection.h"
#include "Service/Connection/HXRPCMessage.h"
#include "schema/RpcReply_generated.h"

namespace Halvex::Testing {

using Bytes = std::vector<uint8_t>;
namespace S = Halvex::Serialization;

// Reads of what a peer sends wait at most this long: a fault then fails the
// test instead of hanging it.
constexpr uint32_t kPeerReadLimitMs = 10000;

// The finished buffer of a root table `create` makes in a fresh builder.
template <typename Create>
Bytes Finished(Create&& create) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(create(fbb));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

inline Bytes BoolReply(bool value) {
  return Finished([value](flatbuffers::FlatBufferBuilder& fbb) { return S::CreateBool(fbb, value); });
}

inline Bytes VoidReply() {
  return Finished([](flatbuffers::FlatBufferBuilder& fbb) { return S::CreateVoid(fbb); });
}

inline std::unique_ptr<HXRPCMessage> MessageOf(uint8_t type, uint32_t id, const Bytes& payload = {}) {
  return HXRPCMessage::Build(type, id, payload.data(), payload.size());
}

// The bytes of a whole message: header and payload.
inline Bytes Message(uint8_t type, uint32_t id, const Bytes& payload = {}) {
  const auto message = MessageOf(type, id, payload);
  return {message->data, message->data + message->length};
}

// Records every send as its bytes and completes it at once with `sendResult`;
// delivers messages and the close as the link's thread would.
class FakeConnection : public CorvaneConnection {
 public:
  std::string FirmwareVersion() override { return "test"; }
  uint32_t GetDeviceID() override { return 0; }
  void Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
            SendDone done) override {
    Bytes bytes(header, header + header_len);
    if (payload_len > 0) {
      bytes.insert(bytes.end(), payload, payload + payload_len);
    }
    Record(std::move(bytes), std::move(done));
  }
  void Send(const uint8_t* data, size_t len, SendDone done) override { Record(Bytes(data, data + len), std::move(done)); }
  void SetCallbacks(MessageCallback on_message, CloseCallback on_close) override {
    onMessage = std::move(on_message);
    onClose = std::move(on_close);
  }
  void SetOpen(uint32_t value) override {
    if (throwOnOpen) {
      throw std::runtime_error("Set_Open shouldn't be called for TCP connections.");
    }
    openValues.push_back(value);
  }
  void UpdateBusSpeed() override {}
  void PauseReceiving() override { ++pauses; }
  void ResumeReceiving() override { --pauses; }

  void Deliver(uint8_t type, uint32_t id, const Bytes& payload = {}) { onMessage(MessageOf(type, id, payload)); }

  std::vector<Bytes> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  MessageCallback onMessage;
  CloseCallback onClose;
  std::vector<uint32_t> openValues;
  bool throwOnOpen = false;
  // Pauses not yet resumed.
  std::atomic<int> pauses{0};
  bool sendResult = true;

 private:
  void Record(Bytes bytes, SendDone done) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(std::move(bytes));
    }
    done(sendResult);
  }

  std::mutex mutex_;
  std::vector<Bytes> sent_;
};

}  // namespace Halvex::Testing
