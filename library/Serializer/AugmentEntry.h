#pragma once
// One flow to add to a main flow, from an augment file, from entries inside
// a flow file, or from a host's include list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Serializer/FlowType.h"

namespace Halvex::Corvane {

enum class AugmentMode : int32_t {
  Replace = 0,
  Append = 1,
  Default = 2,  // append to an attach node that is connected on that side, else replace it
};

struct AugmentEntry {
  std::string path;
  std::vector<std::string> attachIds;
  AugmentMode mode = AugmentMode::Default;
  std::optional<std::string> augmentFile;
  std::optional<FlowType> flowType;
};

}  // namespace Halvex::Corvane
