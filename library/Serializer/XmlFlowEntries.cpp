/*
 * Both entries fill a graph context that lives for one call, then let BuildLinearFlow turn it into
 * the serializer's flow. Loading goes on to activate that flow, while converting writes files from
 * it and never calls Load. The two string helpers turn C arguments into the types a request holds.
 */
#include "Serializer/XmlFlowEntries.h"

#include <stdexcept>

#include "Serializer/DotWriter.h"
#include "Serializer/FlowConversion.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/LinearFlowSerializer.h"

namespace Halvex::Corvane {
namespace {

// Starts at nesting level 0, the level at which LoadFlow sorts the merged graph once all augment
// flows are in.
void LoadGraph(FlowGraphContext& context, const XmlFlowRequest& request) {
  context.LoadFlow(request.path, request.variables, request.includes, request.attachIds, request.augmentFile, 0);
}

}  // namespace

void LoadXmlFlow(const XmlFlowRequest& request, LinearFlowSerializerBase& serializer) {
  FlowGraphContext context;
  LoadGraph(context, request);
  BuildLinearFlow(context, serializer, true);
  serializer.Load();
}

void ConvertXmlFlow(const XmlFlowRequest& request, LinearFlowSerializerBase& serializer,
                    const std::optional<std::string>& linearFlowPath, const std::optional<std::string>& dotPath) {
  FlowGraphContext context;
  LoadGraph(context, request);
  BuildLinearFlow(context, serializer, false);
  if (linearFlowPath) {
    serializer.Save(*linearFlowPath);
  }
  if (dotPath) {
    // Drawn from the graph context rather than from the linear flow, so it works without
    // linearFlowPath.
    WriteDotFile(context, *dotPath);
  }
}

std::vector<std::string> StringList(const char* const* items, std::size_t count) {
  std::vector<std::string> list;
  // A null array gives an empty list whatever the count says.
  if (items == nullptr) {
    return list;
  }
  for (std::size_t index = 0; index < count; ++index) {
    if (items[index] == nullptr) {
      throw std::invalid_argument("String list entry " + std::to_string(index) + " is null");
    }
    // Copies the text, so the C strings need not outlive the call.
    list.emplace_back(items[index]);
  }
  return list;
}

std::optional<std::string> OptionalString(const char* text) {
  return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace Halvex::Corvane
