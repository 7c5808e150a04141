#pragma once
// The contract between the engine and every processing node.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <gsl/span>

#include "Core/SignalFrameSlot.h"

namespace Halvex::Corvane {

class Interface {
 public:
  virtual ~Interface() = default;
};

enum NodeFlags : uint32_t {
  NodeFlagNone = 0,
  NodeFlagRoot = 1,
  NodeFlagSubscribe = 2,
  NodeFlagInPlace = 4,
  NodeFlagTap = 8,
  NodeFlagSubgraphBegin = 16,
  NodeFlagSubgraphEnd = 32,
};

enum class ProcessPolicy : int32_t {
  AllParents = 0,
  AnyParent = 1,
};

// Handed with every parameter delivery; rootDirectory is where relative file
// names of the flow are resolved against.
struct FlowContext {
  std::string rootDirectory;
  std::string extra;
};

// One entry of a node's parameter section list.
struct ParameterSection {
  uint32_t semantic = 0;
  uint32_t sectionKey = 0;
};

class FlowEvents;
class FlowClock;
class IFlowSharedMemory;
class FlowNode;

class FlowServices : public Interface {
 public:
  virtual FlowEvents& Events() = 0;
  virtual FlowClock& Clock() = 0;
  virtual IFlowSharedMemory& SharedMemory() = 0;
  // Hands bytes to the host's tap function; true when accepted (or no tap).
  virtual bool Publish(uint32_t id, gsl::span<const uint8_t> bytes) = 0;
  // Whether the host has asked the run to end; a node that waits on a peer
  // asks it between short waits.
  virtual bool StopRequested() { return false; }
};

class FlowEvents : public Interface {
 public:
  // `message` is one size-prefixed ParameterSet; its semantic selects receivers.
  virtual void PublishMessage(FlowNode* sender, gsl::span<const uint8_t> message) = 0;
};

class FlowClock : public Interface {
 public:
  virtual uint64_t NextTimestamp() = 0;
  virtual uint32_t FrameCounter() = 0;
  virtual void AddSyncPoint(uint64_t timestamp) = 0;
};

// Named memory blocks shared by the nodes of one flow.
class IFlowSharedMemory : public Interface {
 public:
  using ID = uint32_t;
  virtual void Reserve(ID id, uint64_t size, uint16_t alignment) = 0;
  virtual gsl::span<uint8_t> Acquire(ID id, uint64_t size, uint16_t alignment) = 0;
  virtual bool Release(ID id) = 0;
};

class FlowNode : public Interface {
 public:
  explicit FlowNode(uint32_t nodeId) : id(nodeId) {}

  virtual void BuildUp() {}
  // `parameters` is one size-prefixed ParameterSet; an empty `sections` list
  // means a node message.
  virtual void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                             gsl::span<const ParameterSection> sections) {
    (void)context;
    (void)parameters;
    (void)sections;
  }
  virtual gsl::span<const uint8_t> GetParameterBuffer() const { return {}; }
  virtual void Reserved() {}
  virtual ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                SignalFrameIndex output) = 0;
  // Asks a node blocked in Process to give up; true when the request was taken.
  virtual bool ProcessCancel() { return false; }
  // The number of input slots Process reads unconditionally; a flow that
  // gives the node fewer is refused when it is set.
  virtual std::size_t RequiredInputs() const { return 0; }
  virtual void TearDown() {}

  FlowServices* services = nullptr;
  ProcessPolicy policy = ProcessPolicy::AllParents;
  uint32_t flags = NodeFlagNone;
  gsl::span<const uint32_t> inputs;
  uint32_t output = 0;
  gsl::span<const ParameterSection> sections;
  gsl::span<const uint32_t> includeSemantics;
  uint32_t id = 0;
};

using FlowNodePtr = std::shared_ptr<FlowNode>;

}  // namespace Halvex::Corvane
