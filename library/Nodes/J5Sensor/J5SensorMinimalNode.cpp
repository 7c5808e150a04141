#include "Nodes/J5Sensor/J5SensorMinimalNode.h"

namespace Halvex::Corvane {

std::optional<ChipInterface::InterfaceType> J5SensorMinimalNode::interfaceType_;

}  // namespace Halvex::Corvane
