// Prints, for each node type name given, the answer of the node the factory
// makes for it when it runs without input: tells built-in from plug-in nodes.
#include <iostream>
#include <vector>

#include "Nodes/NodeFactoryNative.h"

using namespace Halvex::Corvane;

int main(int argc, char** argv) {
  NodeFactoryNative factory;
  for (int i = 1; i < argc; ++i) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(Halvex::Serialization::CreateFlowNodeDirect(builder, 1, nullptr, argv[i]));
    FlowNodePtr node = factory.Create(*flatbuffers::GetRoot<Halvex::Serialization::FlowNode>(builder.GetBufferPointer()));
    std::vector<SignalFrame> frames(1);
    std::cout << argv[i] << ' ' << static_cast<int>(node->Process(frames, {}, 0)) << '\n';
  }
  return 0;
}
