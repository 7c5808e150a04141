#pragma once
// The process-wide map from node type id to node factory. Built-in node types
// register from their unit's static initialiser:
//
//   CORVANE_REGISTER_NODE(MyNode, "myNode");   // at namespace scope in MyNode.cpp
//
// A type that also has a fixed id registers under both, so flows may name it
// either way:
//
//   CORVANE_REGISTER_NODE_WITH_ID(MyNode, 0x12345678u, "myNode");
//
// where MyNode has a constructor taking the node id (uint32_t). Plug-in
// libraries in the "Nodes" folder beside the library register first, so the
// first registration of an id wins and a plug-in replaces a built-in type.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/Log.h"

namespace Halvex::Corvane {

using NodeFactoryFunction = std::function<FlowNodePtr(uint32_t nodeId)>;
using NodeFactoryMap = std::map<uint32_t, NodeFactoryFunction>;

// Log sink handed to plug-ins, so their messages reach the host's log function.
class ILogOutputter {
 public:
  virtual ~ILogOutputter() = default;
  virtual bool Good() = 0;
  virtual void Output(LogLevel level, const char* text) = 0;
};

// Forwards to this library's LogOutputter.
class ProxyLogOutputter : public ILogOutputter {
 public:
  static ProxyLogOutputter& Instance();
  bool Good() override;
  void Output(LogLevel level, const char* text) override;
};

// The entry points a plug-in exports with C linkage: "FactoryFunctions"
// (required) and "InjectLogOutputter" (optional).
using PluginFactoryFunctions = const NodeFactoryMap&();
using PluginInjectLogOutputter = void(ILogOutputter*);

class NodeRegistryNative {
 public:
  static NodeRegistryNative& Instance();

  NodeRegistryNative(const NodeRegistryNative&) = delete;
  NodeRegistryNative& operator=(const NodeRegistryNative&) = delete;
  ~NodeRegistryNative();

  // Adds a factory unless the id is already registered; true when added.
  bool Register(uint32_t typeId, NodeFactoryFunction factory);
  // The factory of a type id, or null.
  const NodeFactoryFunction* Find(uint32_t typeId) const;
  const NodeFactoryMap& Factories() const { return factories_; }

  // Loads the "Nodes" folder beside this library's own file.
  void LoadPlugins();
  // Loads the "Nodes" folder beside `libraryFile`; nothing when it is null or
  // empty (a folder relative to the working directory is never used).
  void LoadPluginsBeside(const char* libraryFile);
  // Loads every plug-in of one folder and its sub-folders; symbolic links to
  // directories are not followed.
  void LoadPlugins(const std::string& folder);

 private:
  NodeRegistryNative() = default;

  void TryPlugin(const std::string& file);

  // One imported entry point per plug-in; holding it keeps the library loaded.
  std::vector<std::function<PluginFactoryFunctions>> plugins_;
  NodeFactoryMap factories_;
};

template <typename Node>
FlowNode* CreateNodeByTypeId(uint32_t nodeId) {
  return new Node(nodeId);
}

template <typename Node>
FlowNodePtr CreateNode(uint32_t nodeId) {
  return FlowNodePtr(CreateNodeByTypeId<Node>(nodeId));
}

// Registers one node type when constructed (first registration of an id wins).
class NodeRegistrar {
 public:
  NodeRegistrar(uint32_t typeId, FlowNodePtr (*factory)(uint32_t nodeId));
};

}  // namespace Halvex::Corvane

#define CORVANE_REGISTER_NODE_CONCAT_(a, b) a##b
#define CORVANE_REGISTER_NODE_NAME_(line) CORVANE_REGISTER_NODE_CONCAT_(corvaneNodeRegistrar_, line)
#define CORVANE_REGISTER_NODE(ClassName, registeredName)                                    \
  static const ::Halvex::Corvane::NodeRegistrar CORVANE_REGISTER_NODE_NAME_(__LINE__) {     \
    ::Halvex::Corvane::Fnv1a(registeredName), &::Halvex::Corvane::CreateNode<ClassName>     \
  }

#define CORVANE_REGISTER_NODE_WITH_ID(ClassName, fixedTypeId, registeredName)                                    \
  static const ::Halvex::Corvane::NodeRegistrar CORVANE_REGISTER_NODE_NAME_(__LINE__){                          \
      fixedTypeId, &::Halvex::Corvane::CreateNode<ClassName>};                                                   \
  static const ::Halvex::Corvane::NodeRegistrar CORVANE_REGISTER_NODE_CONCAT_(corvaneNodeRegistrarByName_, __LINE__) { \
    ::Halvex::Corvane::Fnv1a(registeredName), &::Halvex::Corvane::CreateNode<ClassName>                         \
  }
