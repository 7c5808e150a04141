#include "Core/Errors.h"
#include "Nodes/J9/J9Links.h"

namespace Halvex::Corvane {

// The KT link over the FT4222 bridge is not part of this library yet.
std::shared_ptr<CorvaneConnection> J9KTLink::Open(const ConnectionParams&) {
  throw FlowConfigurationError("j9hostsource: this library has no KT link; use j9hostsourceSim");
}

}  // namespace Halvex::Corvane
