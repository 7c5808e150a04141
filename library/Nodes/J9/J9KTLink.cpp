/*
 * Opens the board link by handing the whole parameter set to a new CorvaneKTConnection.
 */
#include "Nodes/J9/J9Links.h"
#include "Service/Connection/CorvaneKTConnection.h"

namespace Halvex::Corvane {

std::shared_ptr<CorvaneConnection> J9KTLink::Open(const ConnectionParams& params) {
  return std::make_shared<CorvaneKTConnection>(params);
}

}  // namespace Halvex::Corvane
