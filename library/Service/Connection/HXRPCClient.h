#pragma once
// HXRPC client over one connection, held through `ConnectionPtr` (a shared
// pointer to a CorvaneConnection implementation). Calls are opened on the
// caller's thread; replies arrive on the connection's thread and wait in
// each call's stream until read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "Service/Connection/HXRPCCall.h"
#include "Service/Connection/HXRPCClientBase.h"
#include "Service/Connection/HXRPCMethod.h"

// Holds the connection, constructed before and destroyed after the client
// part that uses it.
template <typename ConnectionPtr>
struct HXRPCConnectionHolder {
  ConnectionPtr connection;
};

template <typename ConnectionPtr>
class HXRPCClient : private HXRPCConnectionHolder<ConnectionPtr>, public HXRPCClientBase {
 public:
  explicit HXRPCClient(ConnectionPtr connection, size_t streamCapacity = kHXRPCStreamCapacity)
      : HXRPCConnectionHolder<ConnectionPtr>{std::move(connection)},
        HXRPCClientBase(*HXRPCConnectionHolder<ConnectionPtr>::connection, streamCapacity) {}

  // Opens a call and returns once its request is out (or failed); `data`
  // must stay valid until then.
  template <typename T>
  std::unique_ptr<HXRPCCall<T>> Call(uint32_t method, const uint8_t* data, size_t len) {
    auto opened = Open(method, data, len);
    return std::make_unique<HXRPCCall<T>>(this, opened.id, std::move(opened.stream));
  }
};
