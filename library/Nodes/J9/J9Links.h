#pragma once
// The links the J9 host source reaches its target through, one per
// registered node type. Each makes its connection from the node's
// connection parameters and throws when the target cannot be reached.
#include <cstdint>
#include <memory>

#include "Service/Connection/ConnectionParams.h"
#include "Service/Connection/CorvaneConnection.h"

namespace Halvex::Corvane {

// "j9hostsourceSim": a J9 simulator on this machine, over TCP.
struct J9SimLink {
  static constexpr uint32_t kTypeId = 0x7262228e;
  static std::shared_ptr<CorvaneConnection> Open(const ConnectionParams& params);
};

// "j9hostsource": a KT target board behind the FT4222 bridge.
struct J9KTLink {
  static constexpr uint32_t kTypeId = 0x85e24a3f;
  static std::shared_ptr<CorvaneConnection> Open(const ConnectionParams& params);
};

}  // namespace Halvex::Corvane
