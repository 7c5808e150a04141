/*
 * Maps the text of a flow's role to its enum value by exact, case-sensitive comparison and throws
 * when nothing matches.
 */
#include "Serializer/FlowType.h"

#include "Core/Errors.h"

namespace Halvex::Corvane {

FlowType ParseFlowType(const std::string& text) {
  if (text == "Main") {
    return FlowType::Main;
  }
  if (text == "Pre") {
    return FlowType::Pre;
  }
  if (text == "Post") {
    return FlowType::Post;
  }
  throw FlowConfigurationError("Unknown flowType");
}

}  // namespace Halvex::Corvane
