#pragma once
// The role of a flow file: the main flow, or a flow placed in front of
// (Pre) or behind (Post) nodes of the main flow.
#include <cstdint>
#include <string>

namespace Halvex::Corvane {

enum class FlowType : int32_t {
  Unknown = -1,
  Main = 0,
  Pre = 1,
  Post = 2,
};

// "Main", "Pre" or "Post"; FlowConfigurationError for anything else.
FlowType ParseFlowType(const std::string& text);

}  // namespace Halvex::Corvane
