/*
 * Registers test node types at namespace scope and looks them up in the registry instance shared
 * by the process. The tests rely on those registrations having run before the test bodies start.
 */
#include <gtest/gtest.h>

#include "Core/NodeRegistry.h"

using namespace Halvex::Corvane;

namespace {

struct RegisteredTestNode : FlowNode {
  using FlowNode::FlowNode;
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    return ProcessResult::Continue;
  }
};

// Being derived, it also passes a cast to RegisteredTestNode, so only a cast to LaterTestNode
// tells the two apart.
struct LaterTestNode : RegisteredTestNode {
  using RegisteredTestNode::RegisteredTestNode;
};

}  // namespace

CORVANE_REGISTER_NODE(RegisteredTestNode, "registryTestNode");
// Reuses the name above on purpose: initialisers within one file run from top to bottom, so this
// second registration is the one that must lose.
CORVANE_REGISTER_NODE(LaterTestNode, "registryTestNode");
CORVANE_REGISTER_NODE_WITH_ID(RegisteredTestNode, 0x0badf00du, "registryFixedIdTestNode");

TEST(NodeRegistryTest, MacroRegistersUnderTheHashOfTheNameAndFirstRegistrationWins) {
  const auto* factory = NodeRegistryNative::Instance().Find(Fnv1a("registryTestNode"));
  ASSERT_NE(factory, nullptr);
  FlowNodePtr node = (*factory)(77);
  EXPECT_EQ(node->id, 77u);
  EXPECT_EQ(dynamic_cast<LaterTestNode*>(node.get()), nullptr);

  EXPECT_FALSE(NodeRegistryNative::Instance().Register(Fnv1a("registryTestNode"), &CreateNode<LaterTestNode>));
  EXPECT_EQ(dynamic_cast<LaterTestNode*>((*factory)(1).get()), nullptr);
}

TEST(NodeRegistryTest, FixedIdTypesRegisterUnderTheNumberAndTheNameHash) {
  for (const uint32_t id : {0x0badf00du, Fnv1a("registryFixedIdTestNode")}) {
    const auto* factory = NodeRegistryNative::Instance().Find(id);
    ASSERT_NE(factory, nullptr) << std::hex << id;
    EXPECT_NE(dynamic_cast<RegisteredTestNode*>((*factory)(5).get()), nullptr);
  }
}

TEST(NodeRegistryTest, UnknownIdHasNoFactory) {
  EXPECT_EQ(NodeRegistryNative::Instance().Find(Fnv1a("noSuchNodeType")), nullptr);
}
