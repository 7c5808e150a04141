#include "Core/NodeRegistry.h"

#include <exception>

namespace Halvex::Corvane {
namespace {

// Creates the registry and loads the plug-ins before any node unit registers:
// the priority runs it ahead of every initialiser without one, and the first
// registration of an id wins, so a plug-in replaces a built-in type.
struct NodeRegistryStaticInit {
  NodeRegistryStaticInit() {
    // Nothing may escape a static initialiser: it would abort the library load.
    try {
      NodeRegistryNative::Instance().LoadPlugins();
    } catch (const std::exception& error) {
      CORVANE_LOG(LogLevel::Info) << "Failed registering flow node plugin: " << error.what();
    }
  }
};

__attribute__((init_priority(101))) const NodeRegistryStaticInit nodeRegistryStaticInit;

}  // namespace

NodeRegistryNative& NodeRegistryNative::Instance() {
  static NodeRegistryNative registry;
  return registry;
}

NodeRegistryNative::~NodeRegistryNative() {
  // No factory of a plug-in may outlive its library.
  factories_.clear();
  plugins_.clear();
}

bool NodeRegistryNative::Register(uint32_t typeId, NodeFactoryFunction factory) {
  if (!factory) {
    return false;
  }
  return factories_.emplace(typeId, std::move(factory)).second;
}

const NodeFactoryFunction* NodeRegistryNative::Find(uint32_t typeId) const {
  auto it = factories_.find(typeId);
  return it == factories_.end() ? nullptr : &it->second;
}

NodeRegistrar::NodeRegistrar(uint32_t typeId, FlowNodePtr (*factory)(uint32_t nodeId)) {
  NodeRegistryNative::Instance().Register(typeId, factory);
}

ProxyLogOutputter& ProxyLogOutputter::Instance() {
  // Never destroyed: plug-ins may still log while the registry unloads them
  // at process exit.
  static ProxyLogOutputter* const instance = new ProxyLogOutputter();
  return *instance;
}

bool ProxyLogOutputter::Good() { return LogOutputter::Good(); }

void ProxyLogOutputter::Output(LogLevel level, const char* text) { LogOutputter::Output(level, text); }

}  // namespace Halvex::Corvane
