/*
 * Drives a flow's nodes in list order, passing data through numbered frame slots whose status
 * decides what runs next. SetFlow checks and adopts a flow, StartRun resets the run's state and
 * builds the nodes up, and each RunCycle stamps slot 0 and walks the partitions, repeating those
 * marked as loops. A node runs when its policy finds Continue on its input slots, and its result
 * becomes its output slot's status. BuildUp and TearDown share the built_ cursor, the number of
 * leading nodes that are up. The runner is also the services object its nodes call.
 */
#include "Core/FlowRunner.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "schema/ParameterSet_generated.h"
#include "schema/SignalFrame_generated.h"

namespace Halvex::Corvane {
namespace {

// The cycle walks its spans without gsl's per-element checks: SetFlow has
// checked every slot index and partition range once.
template <typename T>
struct Unchecked {
  T* first;
  T* last;
  T* begin() const { return first; }
  T* end() const { return last; }
};

template <typename T>
Unchecked<T> Elements(gsl::span<T> elements) {
  return {elements.data(), elements.data() + elements.size()};
}

[[noreturn]] void RefuseFlow(const std::ostringstream& text) { throw FlowConfigurationError(text.str()); }

void CheckNodeSlots(const FlowNode& node, std::size_t frameCount) {
  if (node.inputs.size() < node.RequiredInputs()) {
    std::ostringstream text;
    text << "Node " << node.id << " reads " << node.RequiredInputs() << " input frame slot(s) but the flow gives it "
         << node.inputs.size();
    RefuseFlow(text);
  }
  for (uint32_t input : node.inputs) {
    if (input >= frameCount) {
      std::ostringstream text;
      text << "Node " << node.id << " reads frame slot " << input << " but the flow has " << frameCount
           << " frame slots";
      RefuseFlow(text);
    }
  }
  if (node.output >= frameCount) {
    std::ostringstream text;
    text << "Node " << node.id << " writes frame slot " << node.output << " but the flow has " << frameCount
         << " frame slots";
    RefuseFlow(text);
  }
}

void CheckPartition(std::size_t index, const FlowPartitionRecord& partition, gsl::span<const FlowNodePtr> nodes) {
  // The end is one past the last node: with 5 nodes, 2 to 5 covers positions 2, 3 and 4, while 2
  // to 6 is refused. Equal bounds make an empty partition, which passes.
  if (partition.first > partition.end || partition.end > nodes.size()) {
    std::ostringstream text;
    text << "Partition " << index << " covers nodes " << partition.first << " to " << partition.end
         << " but the flow has " << nodes.size() << " nodes";
    RefuseFlow(text);
  }
  if (!partition.loop) {
    return;
  }
  // A loop starts by looking at each node's first input slot.
  for (uint64_t position = partition.first; position < partition.end; ++position) {
    const FlowNode& node = *nodes[position];
    if (node.inputs.empty()) {
      std::ostringstream text;
      text << "Node " << node.id << " in looping partition " << index << " has no input frame slot";
      RefuseFlow(text);
    }
  }
}

}  // namespace

FlowRunner::FlowRunner() : FlowNode(FlowRunnerNodeId) {}

void FlowRunner::SetFlow(SignalFrameSpan frames, gsl::span<const FlowNodePtr> nodes,
                         gsl::span<const FlowPartitionRecord> partitions, IFlowSharedMemory* sharedMemory) {
  // The checks come before the first member is assigned, so a refused flow leaves the previous one
  // in place.
  for (std::size_t position = 0; position < nodes.size(); ++position) {
    if (!nodes[position]) {
      std::ostringstream text;
      text << "Node at position " << position << " of the flow is missing";
      RefuseFlow(text);
    }
    CheckNodeSlots(*nodes[position], frames.size());
  }
  for (std::size_t index = 0; index < partitions.size(); ++index) {
    CheckPartition(index, partitions[index], nodes);
  }

  frames_ = frames;
  nodes_ = nodes;
  partitions_ = partitions;
  sharedMemory_ = sharedMemory;
  rootCount_ = 0;
  for (const FlowNodePtr& node : nodes_) {
    node->services = this;
    if (node->flags & NodeFlagRoot) {
      ++rootCount_;
    }
  }
  // Forgets earlier nodes without calling their TearDown, so whatever an old flow still has built
  // must be torn down before SetFlow.
  built_ = 0;
}

void FlowRunner::StartRun() {
  // StopRequested keeps a stop once seen, so without this reset a second run would still count as
  // stopped.
  stopped_ = false;
  clock_.Restart();
  ResetInputFrame();
  BuildUp();
}

ProcessResult FlowRunner::RunCycle() {
  StampInputFrame();
  return Process({}, {}, 0);
}

void FlowRunner::ResetInputFrame() {
  if (frames_.empty()) {
    return;
  }
  SignalFrame& input = frames_[0];
  input.builder.Clear();
  // FlatBuffers leaves out fields equal to their default, and a mutate call cannot set an absent
  // field. Forcing defaults gives the zero timestamp and counter real storage for StampInputFrame
  // to overwrite.
  input.builder.ForceDefaults(true);
  input.builder.FinishSizePrefixed(Serialization::CreateSignalFrame(input.builder, uint32_t{0}, uint64_t{0}));
  input.MarkWritten();
}

void FlowRunner::StampInputFrame() {
  if (frames_.empty()) {
    return;
  }
  clock_.StartCycle();
  SignalFrame& input = frames_[0];
  input.RunPendingConversion();
  const uint64_t timestamp = clock_.NextTimestamp();
  // A size prefix plus a root offset at least, as every finished buffer has.
  if (input.builder.GetSize() >= 2 * sizeof(flatbuffers::uoffset_t)) {
    auto* frame = Serialization::GetMutableSizePrefixedSignalFrame(input.builder.GetCurrentBufferPointer());
    frame->mutate_timestamp(timestamp);
    frame->mutate_counter(clock_.FrameCounter());
  }
  input.SetStatus(ProcessResult::Continue);
}

void FlowRunner::BuildUp() {
  // What a failed build left standing comes down first: a node is never
  // built up twice without a TearDown between, and the cursor starts at the
  // first node.
  TearDown();
  // The cursor moves only after a node's BuildUp returns: if the third node throws, built_ stays 2
  // and the next TearDown covers the first two.
  for (; built_ < nodes_.size(); ++built_) {
    FlowNode& node = *nodes_[built_];
    CORVANE_LOG(LogLevel::Debug3) << "BuildUp BEGIN: " << node.id;
    node.BuildUp();
    CORVANE_LOG(LogLevel::Debug3) << "BuildUp END: " << node.id;
  }
}

void FlowRunner::TearDown() {
  // Runs from the last node built to the first, the reverse of BuildUp. If one throws, the nodes
  // before it stay counted in built_, and a further call continues with them.
  while (built_ > 0) {
    // Counted as torn down before the call, so a node whose TearDown throws is
    // not torn down a second time.
    FlowNode& node = *nodes_[--built_];
    CORVANE_LOG(LogLevel::Debug3) << "TearDown BEGIN: " << node.id;
    node.TearDown();
    CORVANE_LOG(LogLevel::Debug3) << "TearDown End: " << node.id;
  }
}

void FlowRunner::SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                               gsl::span<const ParameterSection>) {
  if (parameters.empty()) {
    return;
  }
  for (const FlowNodePtr& node : nodes_) {
    // The receiver would take an empty section list for a node message, so it is refused. Nodes
    // earlier in the list have already received the parameters by then.
    if (node->sections.empty()) {
      throw FlowConfigurationError("Node has no sections");
    }
    node->SetParameters(context, parameters, node->sections);
  }
}

ProcessResult FlowRunner::Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) {
  // Counted afresh each cycle and passed by reference, so roots that end in one partition still
  // count in the next.
  uint64_t sourcesLeft = rootCount_;
  ProcessResult result = ProcessResult::Continue;
  for (const FlowPartitionRecord& partition : Elements(partitions_)) {
    const gsl::span<const FlowNodePtr> nodes(nodes_.data() + partition.first, partition.end - partition.first);
    if (!partition.loop) {
      result = ProcessPartition(nodes, sourcesLeft);
    } else {
      // Nothing of the previous cycle may pass for this cycle's output; an
      // in-place node keeps the status of the slot it shares.
      for (const FlowNodePtr& node : Elements(nodes)) {
        if (node->inputs.data()[0] != node->output) {
          Slot(node->output).SetStatus(ProcessResult::Break);
        }
      }
      // The host may stop a run also while a loop keeps producing.
      uint64_t passes = 0;
      do {
        result = ProcessPartition(nodes, sourcesLeft);
        // A limit of 0 turns the check off. With a limit of 3, a third pass that still returns
        // Continue throws, while one that returns Break leaves the loop normally.
        if (result == ProcessResult::Continue && loopPassLimit_ != 0 && ++passes >= loopPassLimit_) {
          throw FlowProcessError("looping partition " + std::to_string(&partition - partitions_.data()) +
                                 " did not end within " +
                                 std::to_string(loopPassLimit_) + " passes of one cycle");
        }
      } while (result == ProcessResult::Continue && !StopRequested());
    }
    // The subgraph results stop a loop but not the cycle: later partitions still run, and the last
    // one's result is returned.
    if (result == ProcessResult::EndOfData) {
      return result;
    }
  }
  return result;
}

// The steps of one node, inline: a library function is otherwise called
// through the PLT on every node.
inline bool FlowRunner::ShouldProcess(const FlowNode& node) const {
  const auto carriesFrame = [this](uint32_t slot) { return Slot(slot).Status() == ProcessResult::Continue; };
  const auto inputs = Elements(node.inputs);
  if (node.policy == ProcessPolicy::AnyParent) {
    // any_of over no inputs is false, so a node without inputs needs its own test to run; under
    // the other policy all_of is already true for it.
    return node.inputs.empty() || std::any_of(inputs.begin(), inputs.end(), carriesFrame);
  }
  return std::all_of(inputs.begin(), inputs.end(), carriesFrame);
}

inline ProcessResult FlowRunner::RunNode(FlowNode& node) {
  ProcessResult status = node.Process(frames_, node.inputs, node.output);
  SignalFrame& output = Slot(node.output);
  // The tap sees only output that carries data. A refusal from the host becomes EndOfData, which
  // ProcessPartition counts like an ended source.
  if ((node.flags & NodeFlagTap) &&
      (status == ProcessResult::Continue || status == ProcessResult::EndOfSubgraphData)) {
    if (!Publish(node.id, output.GetBuffer())) {
      status = ProcessResult::EndOfData;
    }
  }
  output.SetStatus(status);
  return status;
}

ProcessResult FlowRunner::ProcessPartition(gsl::span<const FlowNodePtr> nodes, uint64_t& sourcesLeft) {
  bool ran = false;
  for (const FlowNodePtr& node : Elements(nodes)) {
    SignalFrame& output = Slot(node->output);
    if (!ShouldProcess(*node)) {
      output.SetStatus(ProcessResult::Break);
      continue;
    }
    CORVANE_LOG(LogLevel::Everything) << "Process BEGIN: " << node->id;
    const ProcessResult status = RunNode(*node);
    FinishFrame(output);
    CORVANE_LOG(LogLevel::Everything) << "Process END ->" << ProcessResultWord(status) << ": " << node->id;
    switch (status) {
      // With two roots, the first to end lowers the count to 1 and the pass goes on; the second
      // brings it to 0 and ends the cycle.
      case ProcessResult::EndOfData:
        // A flow without root nodes ends here rather than wrapping the count.
        if (sourcesLeft == 0 || --sourcesLeft == 0) {
          return ProcessResult::EndOfData;
        }
        break;
      case ProcessResult::EndOfSubgraphData:
        // The slot is reopened for readers in later partitions, while the returned status ends the
        // loop.
        output.SetStatus(ProcessResult::Continue);
        return status;
      case ProcessResult::SubgraphBreak:
        output.SetStatus(ProcessResult::Break);
        return status;
      default:
        if (sourcesLeft == 0) {
          return ProcessResult::EndOfData;
        }
        break;
    }
    ran = true;
  }
  // A pass that skipped its nodes altogether gives Break, which ends a loop that has run dry.
  return ran ? ProcessResult::Continue : ProcessResult::Break;
}

bool FlowRunner::StopRequested() {
  // The answer is latched: once the host says stop, it is not asked again until StartRun clears
  // the flag.
  if (!stopped_ && stop_) {
    stopped_ = stop_();
  }
  return stopped_;
}

bool FlowRunner::ProcessCancel() {
  // any_of stops at the first node that takes the request, so later nodes are not asked.
  return std::any_of(nodes_.begin(), nodes_.end(), [](const FlowNodePtr& node) { return node->ProcessCancel(); });
}

bool FlowRunner::Publish(uint32_t id, gsl::span<const uint8_t> bytes) { return !tap_ || tap_(id, bytes); }

void FlowRunner::PublishMessage(FlowNode* sender, gsl::span<const uint8_t> message) {
  if (message.empty()) {
    CORVANE_LOG(LogLevel::Warning) << "nothing to publish";
    return;
  }
  const uint32_t semantic = flatbuffers::GetSizePrefixedRoot<Serialization::ParameterSet>(message.data())->semantic();
  const FlowContext messageContext;
  for (const FlowNodePtr& node : nodes_) {
    if (node.get() == sender || !(node->flags & NodeFlagSubscribe)) {
      continue;
    }
    const auto& accepted = node->includeSemantics;
    // An empty filter accepts every semantic. The context is empty too, so a receiver gets no root
    // directory, and the empty section list marks this as a node message.
    if (accepted.empty() || std::find(accepted.begin(), accepted.end(), semantic) != accepted.end()) {
      node->SetParameters(messageContext, message, {});
    }
  }
}

IFlowSharedMemory& FlowRunner::SharedMemory() {
  if (sharedMemory_ == nullptr) {
    throw FlowConfigurationError("The flow has no shared memory");
  }
  return *sharedMemory_;
}

}  // namespace Halvex::Corvane
