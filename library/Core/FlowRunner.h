#pragma once
// Runs one loaded flow cycle by cycle on the calling thread. The flow (frame
// slots, nodes in execution order, partitions, shared memory) is owned by the
// loader; the runner works on spans over it and allocates nothing per cycle.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <gsl/span>

#include "Core/FlowNode.h"
#include "Core/SignalFrameSlot.h"
#include "Core/SyncPointFlowClock.h"

namespace Halvex::Corvane {

constexpr uint32_t FlowRunnerNodeId = 1640240335;

// Consecutive nodes [first, end) of the node list; a looping partition (a
// subgraph) is repeated within one cycle while its nodes keep producing.
struct FlowPartitionRecord {
  uint64_t first = 0;
  uint64_t end = 0;
  bool loop = false;
};

class FlowRunner : FlowNode, FlowServices, FlowEvents {
 public:
  // Receives the output frame of every tap node; false refuses it.
  using TapFunction = std::function<bool(uint32_t id, gsl::span<const uint8_t> bytes)>;

  FlowRunner();

  // Takes a loaded flow, after the loader has set the nodes' slots, flags and
  // policies; empty spans mean no flow. Sets every node's services to this
  // runner and counts the root nodes. The flow is checked here once so that
  // cycles never read outside their spans: a missing node, a slot index
  // outside `frames`, a partition outside `nodes` or a node without input
  // slot in a looping partition or a node given fewer input slots than it
  // reads throws FlowConfigurationError and the runner keeps its previous
  // flow.
  void SetFlow(SignalFrameSpan frames, gsl::span<const FlowNodePtr> nodes,
               gsl::span<const FlowPartitionRecord> partitions, IFlowSharedMemory* sharedMemory);
  void SetTap(TapFunction tap) { tap_ = std::move(tap); }
  // Asked between cycles by the host loop and between the iterations of a
  // looping partition; true ends the run.
  using StopFunction = std::function<bool()>;
  void SetStop(StopFunction stop) { stop_ = std::move(stop); }
  // True once the stop function said so in this run (StartRun forgets it).
  bool StopRequested() override;
  // The most passes a looping partition may make in one cycle before the
  // cycle fails with FlowProcessError naming it; 0 leaves loops to the stop
  // function alone. For callers that have no stop function.
  void SetLoopPassLimit(uint64_t passes) { loopPassLimit_ = passes; }

  SignalFrameSpan Frames() const { return frames_; }
  gsl::span<const FlowNodePtr> Nodes() const { return nodes_; }
  uint64_t RootCount() const { return rootCount_; }
  // What the nodes of the flow see of the runner.
  FlowServices& Services() { return *this; }

  // Start of a run: restarts the frame counter, resets the input frame and
  // builds the nodes up.
  void StartRun();
  // One cycle: stamps the input frame, then processes every partition.
  ProcessResult RunCycle();

  // Slot 0 becomes a frame holding only timestamp 0 and counter 0, both
  // stored so that every stamp can patch them in place.
  void ResetInputFrame();
  // Patches counter and timestamp into slot 0 and marks it Continue.
  void StampInputFrame();

  // Builds up every node, in flow order, from the first; nodes an earlier
  // build left built are torn down first. A node whose BuildUp throws does
  // not count as built.
  void BuildUp() override;
  // Hands one parameter buffer (size-prefixed ParameterSet) to every node
  // with the node's own sections; `sections` is not used.
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  // One cycle over all partitions; the arguments are not used.
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                        SignalFrameIndex output) override;
  // Asks the nodes in order until one takes the request.
  bool ProcessCancel() override;
  // Tears down, in reverse order, exactly the nodes that were built.
  void TearDown() override;

  bool Publish(uint32_t id, gsl::span<const uint8_t> bytes) override;
  FlowEvents& Events() override { return *this; }
  // Delivers a node message to the subscribed nodes other than its sender.
  void PublishMessage(FlowNode* sender, gsl::span<const uint8_t> message) override;
  SyncPointFlowClock& Clock() override { return clock_; }
  // Throws FlowConfigurationError when the flow has none.
  IFlowSharedMemory& SharedMemory() override;

 private:
  ProcessResult ProcessPartition(gsl::span<const FlowNodePtr> nodes, uint64_t& sourcesLeft);
  bool ShouldProcess(const FlowNode& node) const;
  ProcessResult RunNode(FlowNode& node);
  static void FinishFrame(SignalFrame& slot) { slot.RunPendingConversion(); }
  // Slot indices were checked by SetFlow.
  SignalFrame& Slot(uint32_t index) const { return frames_.data()[index]; }

  SignalFrameSpan frames_;
  gsl::span<const FlowNodePtr> nodes_;
  gsl::span<const FlowPartitionRecord> partitions_;
  SyncPointFlowClock clock_;
  IFlowSharedMemory* sharedMemory_ = nullptr;
  uint64_t rootCount_ = 0;
  TapFunction tap_;
  StopFunction stop_;
  bool stopped_ = false;
  uint64_t loopPassLimit_ = 0;
  // Nodes [0, built_) are built up.
  std::size_t built_ = 0;
};

}  // namespace Halvex::Corvane
