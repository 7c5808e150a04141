#pragma once
// The current linear flow of one handle and everything derived from it:
// nodes, frame slots, partitions, shared memory and the flow context. The
// serializer owns them; the runner and the nodes borrow them until the next
// load.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "Core/FlowNode.h"
#include "Core/FlowRunner.h"
#include "Core/FlowSharedMemoryImpl.h"
#include "Core/SignalFrameSlot.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane {

class LinearFlowSerializerBase {
 public:
  LinearFlowSerializerBase() = default;
  LinearFlowSerializerBase(const LinearFlowSerializerBase&) = delete;
  LinearFlowSerializerBase& operator=(const LinearFlowSerializerBase&) = delete;
  virtual ~LinearFlowSerializerBase() = default;

  // Appends the whole file to `bytes`; FileError when it cannot be read.
  static void ReadAll(std::vector<uint8_t>& bytes, const std::string& path);
  // FlowConfigurationError for an alignment that is not a power of two; of
  // two blocks with one id the first stays.
  static MemoryBlockT CreateMemoryBlocks(gsl::span<const Serialization::MemoryBlock> blocks);

  // Makes `bytes` (one finished LinearFlow buffer) the current flow and
  // loads it into `runner`. The new flow is built completely (nodes, slots,
  // shared memory, parameters) before it replaces the loaded one, so any
  // failure leaves the previous flow loaded and runnable.
  void LoadFromBytes(FlowRunner& runner, gsl::span<const uint8_t> bytes);
  // Loads the current buffer (after PackFlowObject) into `runner`, the same way.
  void Load(FlowRunner& runner);
  // Hands every node its flow-wide and own parameter sets, in flow order.
  void SetParameters();
  void Save(const std::string& path) const;

  // The object form that flow converters fill; PackFlowObject makes it the
  // current buffer, ready for Load or Save.
  Serialization::LinearFlowT& FlowObject() { return flowObject_; }
  void PackFlowObject();

  gsl::span<const uint8_t> Buffer() const;
  const FlowContext& Context() const { return flow_->context; }
  gsl::span<SignalFrame> Frames() { return flow_->frames; }
  gsl::span<FlowNodePtr> Nodes() { return flow_->nodes; }
  gsl::span<const FlowPartitionRecord> Partitions() const { return flow_->partitions; }
  FlowSharedMemoryImpl& SharedMemory() { return flow_->sharedMemory; }

 protected:
  virtual FlowNodePtr CreateNode(const Serialization::FlowNode& description) = 0;

 private:
  // Everything made from one loaded flow; nodes hold spans into its bytes
  // and section lists, the runner spans over its slots and partitions.
  struct LoadedFlow {
    // The flow the nodes were made from. Kept apart from builder_ so that
    // building another flow (a conversion) cannot pull spans from under
    // nodes that still run.
    std::vector<uint8_t> bytes;
    std::map<uint32_t, std::vector<ParameterSection>> sectionLists;
    std::vector<FlowNodePtr> nodes;
    std::vector<FlowPartitionRecord> partitions;
    std::vector<SignalFrame> frames;
    FlowSharedMemoryImpl sharedMemory;
    FlowContext context;

    const Serialization::LinearFlow& Root() const;
  };

  void Install(FlowRunner& runner, std::vector<uint8_t> flowBytes);
  void Deserialize(LoadedFlow& flow);
  void AddNode(LoadedFlow& flow, const Serialization::FlowNode& description);
  static void ApplyParameters(LoadedFlow& flow);
  void SetBuffer(gsl::span<const uint8_t> bytes);

  Serialization::LinearFlowT flowObject_;
  // The current flow: the last one loaded or packed. Save writes it.
  flatbuffers::FlatBufferBuilder builder_;
  std::unique_ptr<LoadedFlow> flow_ = std::make_unique<LoadedFlow>();
};

// Serializer over a node factory with `FlowNodePtr Create(const
// Serialization::FlowNode&) const`.
template <typename Factory>
class LinearFlowSerializer final : public LinearFlowSerializerBase {
 public:
  explicit LinearFlowSerializer(const Factory& factory) : factory_(factory) {}

 private:
  FlowNodePtr CreateNode(const Serialization::FlowNode& description) override { return factory_.Create(description); }

  const Factory& factory_;
};

}  // namespace Halvex::Corvane
