/*
 * Checks how the two multicast nodes are found and configured. The first test looks both up in the
 * registry by hashed id and creates them through the factories it returns. The other two feed
 * parameters straight to SetParameters: one expects a malformed address to fail with an exact
 * message, the other expects bytes without a matching section to be left alone.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Nodes/Multicast/MulticastSink.h"
#include "Nodes/Multicast/MulticastSource.h"
#include "Nodes/Multicast/tests/MulticastTestSupport.h"

// Configuration only: no socket is opened here, so these run anywhere.
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;
using namespace Halvex::Corvane::literals;

TEST(MulticastNodeRegistrationTest, BothNodesAreRegisteredUnderTheirIds) {
  // Pinned at compile time, so a change to the hash or to a spelling breaks the build.
  static_assert(Fnv1a("multicastSink") == 3035856022u);
  static_assert(Fnv1a("multicastSource") == 3702262748u);
  const auto& registry = NodeRegistryNative::Instance();
  ASSERT_NE(registry.Find("multicastSink"_id), nullptr);
  ASSERT_NE(registry.Find("multicastSource"_id), nullptr);
  EXPECT_NE(dynamic_cast<MulticastSink*>((*registry.Find("multicastSink"_id))(7).get()), nullptr);
  EXPECT_NE(dynamic_cast<MulticastSource*>((*registry.Find("multicastSource"_id))(7).get()), nullptr);
}

TEST(MulticastParametersTest, AnAddressThatDoesNotParseStopsConfiguration) {
  struct Node {
    std::string name;
    std::unique_ptr<FlowNode> node;
  };
  for (const char* key : {"SenderMulticastAddress", "ReceiverListenAddress", "ReceiverMulticastAddress"}) {
    Node nodes[] = {{"MulticastSource", std::make_unique<MulticastSource>(1)},
                    {"MulticastSink", std::make_unique<MulticastSink>(2)}};
    for (auto& [name, node] : nodes) {
      try {
        // Fnv1a is called here because the keys are runtime strings, which the _id literal cannot
        // take.
        NodeParameters().Text(Fnv1a(key), "224.1.1.300").ApplyTo(*node);
        ADD_FAILURE() << name << " accepted " << key;
      } catch (const FlowConfigurationError& error) {
        EXPECT_EQ(std::string(error.what()), name + ": IP configuration failed: Invalid argument") << key;
      }
    }
  }
}

TEST(MulticastParametersTest, NodeMessagesAreIgnored) {
  const uint8_t notAParameterSet[] = {1, 2, 3};
  MulticastSource source(1);
  MulticastSink sink(2);
  // The empty last argument names no section of the node's own, so even undecodable bytes must not
  // throw.
  EXPECT_NO_THROW(source.SetParameters(FlowContext{}, notAParameterSet, {}));
  EXPECT_NO_THROW(sink.SetParameters(FlowContext{}, notAParameterSet, {}));
}
