/*
 * Turns a serialized node description into a live node: it rejects other implementation kinds and
 * missing types, then calls the factory function registered under the hash of the type name. No
 * state is kept here, so a node type can be created only once its registration has run.
 */
#include "Nodes/NodeFactoryNative.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"

namespace Halvex::Corvane {

FlowNodePtr NodeFactoryNative::Create(const Serialization::FlowNode& description) const {
  if (description.impl() != Serialization::NodeImplementation::CPP) {
    throw std::runtime_error(std::string("unsupported node implementation type ") +
                             Serialization::EnumNameNodeImplementation(description.impl()));
  }
  if (description.type() == nullptr) {
    throw FlowLoadError("Node " + std::to_string(description.id()) + " has no type");
  }
  // Up to the first NUL, as the name was registered.
  const std::string_view type(description.type()->c_str());
  // The registry is searched by the same Fnv1a hash that registration computes from the node name.
  const NodeFactoryFunction* factory = NodeRegistryNative::Instance().Find(Fnv1a(type));
  if (factory == nullptr) {
    throw std::runtime_error("unsupported node type " + std::string(type));
  }
  return (*factory)(description.id());
}

}  // namespace Halvex::Corvane
