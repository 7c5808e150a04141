#pragma once
// The caller's handle on one HXRPC call: reads its replies as verified
// FlatBuffers roots of type T, and cancels the call when dropped pending.
#include <cstdint>
#include <memory>
#include <utility>

#include "Core/Schema.h"
#include "Service/Connection/HXRPCClientBase.h"
#include "Service/Connection/HXRPCMessage.h"
#include "Service/Connection/HXRPCStream.h"

// Writes "Read: Invalid data" to standard error.
void ReportInvalidHXRPCReply();

template <typename T>
class HXRPCCall {
 public:
  HXRPCCall(HXRPCClientBase* client, uint32_t callId, std::shared_ptr<HXRPCStream> stream)
      : client_(client), callId_(callId), stream_(std::move(stream)) {}

  HXRPCCall(const HXRPCCall&) = delete;
  HXRPCCall& operator=(const HXRPCCall&) = delete;

  ~HXRPCCall() {
    Cancel();
    client_->Forget(stream_);
  }

  // Cancels a still pending call at the peer, then ends the call with
  // status 1, which wakes a waiting Read.
  void Cancel() {
    if (stream_->Status() == HXRPCStream::kPending) {
      client_->Cancel(callId_);
    }
    stream_->End(1);
  }

  // The next reply, or null when none came within `timeout_ms` or the call
  // ended with nothing queued, or when it fails verification. The root
  // points into the message, which is kept until the next Read.
  const T* Read(uint32_t timeout_ms) {
    rejected_ = false;
    auto message = stream_->Pop(timeout_ms);
    if (!message) {
      return nullptr;
    }
    lastMessage_ = std::move(message);
    if (lastMessage_->length >= kHXRPCHeaderSize) {
      const uint8_t* buffer = lastMessage_->data + kHXRPCHeaderSize;
      auto verifier = Halvex::Serialization::MakeVerifier(buffer, lastMessage_->length - kHXRPCHeaderSize);
      if (verifier.template VerifyBuffer<T>(nullptr)) {
        return flatbuffers::GetRoot<T>(buffer);
      }
    }
    ReportInvalidHXRPCReply();
    rejected_ = true;
    return nullptr;
  }

  // Whether the last Read took a reply that failed verification (rather
  // than finding none).
  bool Rejected() const { return rejected_; }

  uint32_t Id() const { return callId_; }
  // The owner reads the status through it (under its mutex).
  HXRPCStream& Stream() const { return *stream_; }

 private:
  std::unique_ptr<HXRPCMessage> lastMessage_;
  HXRPCClientBase* client_;
  uint32_t callId_;
  std::shared_ptr<HXRPCStream> stream_;
  bool rejected_ = false;
};
