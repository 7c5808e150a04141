#pragma once
// Flow node driving one J5 sensor module through the sensor-module library.
#include <optional>

#include "ChipInterface/ChipInterface.h"

namespace Halvex::Corvane {

class J5SensorMinimalNode {
 public:
  // Kind of bridge the sensor-module glue builds its interface on; one
  // value per process, set by the node's interface words and never reset.
  static std::optional<ChipInterface::InterfaceType> interfaceType_;
};

}  // namespace Halvex::Corvane
