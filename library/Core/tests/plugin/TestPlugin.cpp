// A node plug-in: one node type of its own, and one that replaces the
// built-in "frameInput". Its node answers SubgraphBreak, which no built-in
// node answers without input, so a host can tell whose node it got.
#include "Core/NodeRegistry.h"

using namespace Halvex::Corvane;

namespace {

ILogOutputter* logger = nullptr;

class PluginNode : public FlowNode {
 public:
  using FlowNode::FlowNode;
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    return ProcessResult::SubgraphBreak;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const NodeFactoryMap& FactoryFunctions() {
  static const NodeFactoryMap factories{
      {Fnv1a(PLUGIN_NODE_NAME), &CreateNode<PluginNode>},
      {Fnv1a("frameInput"), &CreateNode<PluginNode>},
  };
  if (logger != nullptr && logger->Good()) {
    logger->Output(LogLevel::Info, PLUGIN_NODE_NAME " factories requested\n");
  }
  return factories;
}

#ifndef PLUGIN_WITHOUT_LOGGER
extern "C" __attribute__((visibility("default"))) void InjectLogOutputter(ILogOutputter* outputter) {
  logger = outputter;
}
#endif
