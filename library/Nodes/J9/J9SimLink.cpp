/*
 * Opens the simulator link from simulatorPort alone; no other connection parameter is passed on.
 */
#include "Nodes/J9/J9Links.h"
#include "Service/Connection/CorvaneSimConnection.h"

namespace Halvex::Corvane {

std::shared_ptr<CorvaneConnection> J9SimLink::Open(const ConnectionParams& params) {
  return std::make_shared<CorvaneSimConnection>(params.simulatorPort);
}

}  // namespace Halvex::Corvane
