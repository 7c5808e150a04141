/*
 * Serializes single FlowNode descriptions and hands them to NodeFactoryNative, then checks the
 * node that comes back or the exception that is thrown. Successful creation is judged by dynamic
 * type and id, refusal by the exact message or exception type.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Core/Errors.h"
#include "Core/FrameInputNode.h"
#include "Core/Hash.h"
#include "Nodes/NodeFactoryNative.h"

using namespace Halvex::Corvane;
namespace Serialization = Halvex::Serialization;

namespace {

// Builds one node description and creates the node from it.
FlowNodePtr Create(std::optional<std::string> type, int8_t impl = 0, uint32_t id = 5) {
  flatbuffers::FlatBufferBuilder builder;
  const auto typeText = type ? builder.CreateString(*type) : flatbuffers::Offset<flatbuffers::String>();
  // With a null offset the type field is left out of the table, which is how a description without
  // a type is made. The cast lets a test store numbers that the enum does not name, such as 7.
  builder.Finish(Serialization::CreateFlowNode(builder, id, 0, typeText,
                                               static_cast<Serialization::NodeImplementation>(impl)));
  return NodeFactoryNative().Create(*flatbuffers::GetRoot<Serialization::FlowNode>(builder.GetBufferPointer()));
}

// Turns the outcome into text for the table below; "no error" equals none of the expected
// messages, so an unexpected success fails the comparison.
std::string ErrorOf(std::optional<std::string> type, int8_t impl) {
  try {
    Create(std::move(type), impl);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace

TEST(NodeFactoryNativeTest, CreatesRegisteredTypeWithTheDescriptionsId) {
  EXPECT_EQ(Fnv1a("frameInput"), 3327401338u);
  FlowNodePtr node = Create("frameInput", 0, 31);
  ASSERT_NE(dynamic_cast<FrameInputNode*>(node.get()), nullptr);
  EXPECT_EQ(node->id, 31u);
  // The type text ends at its first NUL.
  EXPECT_NE(dynamic_cast<FrameInputNode*>(Create(std::string("frameInput\0tail", 15)).get()), nullptr);
}

TEST(NodeFactoryNativeTest, RefusesOtherImplementationsAndUnknownTypes) {
  struct Case {
    const char* type;
    int8_t impl;
    const char* error;
  };
  const Case cases[] = {
      {"frameInput", 1, "unsupported node implementation type MATLAB"},
      {"frameInput", 2, "unsupported node implementation type PYTHON"},
      {"frameInput", 3, "unsupported node implementation type JULIA"},
      {"frameInput", -1, "unsupported node implementation type __unknown__"},
      {"frameInput", 7, "unsupported node implementation type "},
      {"noSuchNode", 0, "unsupported node type noSuchNode"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.type, c.impl), c.error);
  }
}

TEST(NodeFactoryNativeTest, DescriptionWithoutTypeIsRefused) {
  EXPECT_THROW(Create(std::nullopt), FlowLoadError);
}
