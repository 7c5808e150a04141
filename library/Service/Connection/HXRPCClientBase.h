#pragma once
// What every HXRPC client does, whatever owns its connection: opens calls,
// sorts received messages onto them by id, and ends them on close.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Service/Connection/CorvaneConnection.h"
#include "Service/Connection/HXRPCMessage.h"
#include "Service/Connection/HXRPCStream.h"

class HXRPCClientBase {
 public:
  HXRPCClientBase(const HXRPCClientBase&) = delete;
  HXRPCClientBase& operator=(const HXRPCClientBase&) = delete;

  // Sends the cancel message of a call and waits until the link is done
  // with it; the call table and statuses are left alone.
  void Cancel(uint32_t callId);

  // Link side: run on the connection's thread.
  void OnMessage(std::unique_ptr<HXRPCMessage> message);
  void OnClose();

  // Releases a call's reference to its stream under the client's lock.
  void Forget(std::shared_ptr<HXRPCStream>& stream);

 protected:
  // Installs the callbacks on `connection`, which must outlive this object;
  // each call queues at most `streamCapacity` replies (HXRPCStream).
  HXRPCClientBase(Halvex::CorvaneConnection& connection, std::size_t streamCapacity);
  // Cuts the callbacks off this client, waiting for a delivery under way.
  ~HXRPCClientBase();

  struct OpenedCall {
    uint32_t id;
    std::shared_ptr<HXRPCStream> stream;
  };
  // Takes a call id, sends the request and waits until the link is done
  // with it. A call on a closed client has id 0 and status 1 and sends
  // nothing; a call whose request failed has status 1.
  OpenedCall Open(uint32_t method, const uint8_t* data, size_t len);

 private:
  // What the link's callbacks reach; null once the client is gone.
  struct Delivery {
    std::mutex mutex;
    HXRPCClientBase* client;
  };

  // Ends the stream of a call, under the client mutex, for every type but Data.
  void EndByMessage(HXRPCStream& stream, const HXRPCMessage& message);
  void ApplyOpen(HXRPCStream& stream, const HXRPCMessage& message);

  const std::size_t streamCapacity_;
  bool closed_ = false;
  std::atomic<uint32_t> nextCallId_{1};
  std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<HXRPCStream>> calls_;
  Halvex::CorvaneConnection& connection_;
  std::shared_ptr<Delivery> delivery_;
};
