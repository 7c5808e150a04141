/*
 * Checks the flow-wide bytes and the node's section list before delivering anything, then
 * enumerates both buffers in turn and hands each set to the node.
 */
#include "Serializer/SetNodeParameters.h"

#include <stdexcept>
#include <string>

#include "Core/Errors.h"
#include "Core/FBEnumerator.h"
#include "Core/Log.h"

namespace Halvex::Corvane {

namespace {

void DeliverAll(FlowNode& node, const FlowContext& context, gsl::span<const uint8_t> bytes) {
  ParameterSetEnumerator sets(bytes);
  while (sets.MoveNext()) {
    node.SetParameters(context, sets.Current(), node.sections);
  }
}

}  // namespace

void SetNodeParameters(const FlowNodePtr& node, const FlowContext& context, gsl::span<const uint8_t> global,
                       gsl::span<const uint8_t> own) {
  // No flow-wide bytes is a valid setup, but one to three bytes cannot hold even a 32-bit size
  // prefix.
  if (global.empty()) {
    CORVANE_LOG(LogLevel::Debug) << "No global parameters configured";
  } else if (global.size() < sizeof(uint32_t)) {
    CORVANE_LOG(LogLevel::Error) << "Global parameters size too small: " << global.size();
    throw FlowConfigurationError("Global parameters size too small");
  }
  try {
    if (node->sections.empty()) {
      throw FlowConfigurationError("Node has no sections");
    }
    DeliverAll(*node, context, global);
    DeliverAll(*node, context, own);
  } catch (const std::runtime_error& error) {
    // Keeps the original reason in the text. Sets delivered before the failure are not taken back
    // here.
    throw FlowConfigurationError(std::string("Error setting parameters: ") + error.what());
  }
}

}  // namespace Halvex::Corvane
