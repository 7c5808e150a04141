/*
 * Translates between flow-control states and command texts through one table, whose order must
 * match the enum values.
 */
#include "Nodes/ZeroMQ/FlowControlState.h"

namespace Halvex::Corvane {

namespace {
constexpr std::string_view kTexts[] = {"Run", "Break", "Block", "Stop", "Invalid"};
}  // namespace

FlowControlState FlowControlStateFromText(std::string_view text) {
  for (int32_t state = 0; state < static_cast<int32_t>(FlowControlState::Invalid); ++state) {
    if (text == kTexts[state]) {
      return static_cast<FlowControlState>(state);
    }
  }
  return FlowControlState::Invalid;
}

std::string_view FlowControlStateText(FlowControlState state) {
  const auto index = static_cast<int32_t>(state);
  // A value cast from outside the enum, such as 7, would index past the table, so it reads as
  // "Invalid".
  if (index < 0 || index > static_cast<int32_t>(FlowControlState::Invalid)) {
    return kTexts[static_cast<int32_t>(FlowControlState::Invalid)];
  }
  return kTexts[index];
}

}  // namespace Halvex::Corvane
