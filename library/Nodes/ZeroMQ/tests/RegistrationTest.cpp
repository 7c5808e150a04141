/*
 * Checks that each listed type id is the Fnv1a hash of its node name and has a registered factory
 * that makes a node.
 */
#include <gtest/gtest.h>

#include "Core/Hash.h"
#include "Core/NodeRegistry.h"

namespace Halvex::Corvane {
namespace {

TEST(ZeroMQRegistrationTest, NodesAreRegisteredUnderTheirTypeIds) {
  for (const auto& [name, typeId] : {std::pair{"zmqSink", 3398666412u}, std::pair{"zmqSource", 54580854u},
                                     std::pair{"zmqFlowControl", 3758494384u}}) {
    EXPECT_EQ(Fnv1a(name), typeId) << name;
    const auto* factory = NodeRegistryNative::Instance().Find(typeId);
    // Stops the test here, since the next line dereferences the factory.
    ASSERT_NE(factory, nullptr) << name;
    EXPECT_NE((*factory)(7), nullptr) << name;
  }
}

}  // namespace
}  // namespace Halvex::Corvane
