#pragma once
// Creates the nodes of a flow from their descriptions by registered type name.
#include "Core/FlowNode.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane {

class NodeFactoryNative {
 public:
  virtual ~NodeFactoryNative() = default;
  // Throws std::runtime_error for an implementation kind other than CPP or an
  // unregistered type name, FlowLoadError for a description without type.
  virtual FlowNodePtr Create(const Serialization::FlowNode& description) const;
};

}  // namespace Halvex::Corvane
