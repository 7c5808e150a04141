#pragma once
// The state of a flow-control node and the commands that set it.
#include <cstdint>
#include <string_view>

namespace Halvex::Corvane {

enum class FlowControlState : int32_t {
  Run = 0,
  Break = 1,
  Block = 2,
  Stop = 3,
  Invalid = 4,
};

// Exact, case-sensitive match of the four command texts; anything else is Invalid.
FlowControlState FlowControlStateFromText(std::string_view text);
// The command text of a state; "Invalid" for Invalid.
std::string_view FlowControlStateText(FlowControlState state);

}  // namespace Halvex::Corvane
