// The Quiral node types with fixed type ids: the fixed id and the name's hash
// make the same node, and a linear flow naming the type loads it.
#include <gtest/gtest.h>

#include <typeinfo>

#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Nodes/tests/SingleNodeFlow.h"
#include "corvane/corvane.h"

using namespace Halvex::Corvane;

namespace {

TEST(QuiralRegistrationTest, FixedIdAndNameCreateTheSameNodeAndAFlowLoadsIt) {
  const struct {
    const char* name;
    uint32_t fixed;
  } types[] = {{"QuiralDetectionNode", 3816410508u},
               {"QuiralStateMachineNode", 3791044579u},
               {"QuiralEmulationDecimator", 1462633071u},
               {"QuiralEmulationPowerChannelShuffler", 2796828654u}};
  for (const auto& type : types) {
    SCOPED_TRACE(type.name);
    ASSERT_NE(Fnv1a(type.name), type.fixed);
    const auto* byId = NodeRegistryNative::Instance().Find(type.fixed);
    const auto* byName = NodeRegistryNative::Instance().Find(Fnv1a(type.name));
    ASSERT_NE(byId, nullptr);
    ASSERT_NE(byName, nullptr);
    const FlowNodePtr fromId = (*byId)(type.fixed);
    const FlowNodePtr fromName = (*byName)(9);
    const FlowNode& a = *fromId;
    const FlowNode& b = *fromName;
    EXPECT_EQ(typeid(a), typeid(b));
    EXPECT_EQ(fromId->id, type.fixed);

    // A stored flow names the type and may give the node the fixed id.
    const auto flow = Halvex::Corvane::testing::SingleNodeFlow(type.fixed, type.name, {Fnv1a(type.name)}, {});
    corvane_context* handle = corvane_create();
    EXPECT_EQ(corvane_parse_flow_linear(handle, flow.data(), flow.size()), CORVANE_OK);
    corvane_delete(handle);
  }
}

}  // namespace
