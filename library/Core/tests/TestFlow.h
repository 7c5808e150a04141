/*
 * A test fills a TestFlow through Add and Partition, calls Load to pass the vectors to the runner,
 * and then drives the runner. The nodes answer from their scripts and append to one journal, which
 * therefore shows the order of calls across the flow. A node that answers Continue also writes its
 * own id as the frame's counter, so a slot's content tells which node filled it last.
 */
#pragma once
// A flow assembled in memory from scripted nodes, for the runner's tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/FlowRunner.h"
#include "schema/SignalFrame_generated.h"

namespace Halvex::Corvane::Testing {

// Writes a frame carrying only `counter` into `slot`, as a producing node does.
inline void WriteFrame(SignalFrame& slot, uint32_t counter) {
  // Empties the builder first, since a finished FlatBufferBuilder must be cleared before another
  // buffer is built in it.
  slot.builder.Clear();
  slot.builder.FinishSizePrefixed(Serialization::CreateSignalFrame(slot.builder, counter));
  slot.MarkWritten();
}

// The size-prefixed getter has to match the FinishSizePrefixed call in WriteFrame. Nothing is
// verified here, so the slot must already hold a frame.
inline const Serialization::SignalFrame* ReadFrame(SignalFrame& slot) {
  return Serialization::GetSizePrefixedSignalFrame(slot.GetBuffer().data());
}

// Answers Process from a script (the last answer repeats; none = Continue) and
// notes every call in the flow's journal as e.g. "P3" (process of node 3).
class TestNode : public FlowNode {
 public:
  TestNode(uint32_t nodeId, std::vector<std::string>& journal) : FlowNode(nodeId), journal_(journal) {}

  void BuildUp() override {
    // Noted before the throw, so a failed build-up still appears in the journal.
    Note("B");
    if (failBuildUp) {
      throw std::runtime_error("build-up failed");
    }
  }
  void TearDown() override { Note("T"); }
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override {
    Note("S");
    // Copies the bytes, because a span does not own the memory it points to and the test looks at
    // them later.
    received.push_back({context.rootDirectory, {parameters.begin(), parameters.end()}, sections.size()});
  }
  bool ProcessCancel() override {
    Note("C");
    return takesCancel;
  }
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex out) override {
    Note("P");
    if (calls == kRunawayCalls) {
      throw std::runtime_error("runaway loop");
    }
    // Runs before the answer is picked, so the hook can still change the results for this very
    // call.
    if (onProcess) {
      onProcess(*this, frames);
    }
    // With results {Break, Continue}, call 0 gives Break and call 1 onwards gives Continue. The
    // empty check comes first because size() - 1 would wrap around on an empty list.
    const ProcessResult result =
        results.empty() ? ProcessResult::Continue : results[std::min(calls, results.size() - 1)];
    ++calls;
    if (result == ProcessResult::Continue) {
      WriteFrame(frames[out], id);
    }
    return result;
  }

  // A loop that never ends fails its test instead of hanging it.
  static constexpr std::size_t kRunawayCalls = 1000;

  struct Delivery {
    std::string rootDirectory;
    std::vector<uint8_t> bytes;
    std::size_t sectionCount;
  };

  std::vector<uint32_t> inputSlots;
  std::vector<ParameterSection> sectionList;
  std::vector<uint32_t> acceptedSemantics;
  std::vector<ProcessResult> results;
  std::function<void(TestNode&, SignalFrameSpan)> onProcess;
  bool failBuildUp = false;
  bool takesCancel = false;
  std::size_t calls = 0;
  std::vector<Delivery> received;

 private:
  void Note(const char* what) { journal_.push_back(what + std::to_string(id)); }
  std::vector<std::string>& journal_;
};

struct TestFlow {
  explicit TestFlow(std::size_t frameCount) : frames(frameCount) {}

  TestNode& Add(uint32_t id, std::vector<uint32_t> inputs, uint32_t output, uint32_t flags = NodeFlagNone) {
    // The node keeps a reference to this object's journal, so the TestFlow must stay in place
    // while its nodes are in use.
    auto node = std::make_shared<TestNode>(id, journal);
    node->inputSlots = std::move(inputs);
    node->inputs = node->inputSlots;
    node->output = output;
    node->flags = flags;
    nodes.push_back(node);
    return *node;
  }
  void Partition(uint64_t first, uint64_t end, bool loop = false) { partitions.push_back({first, end, loop}); }
  void Load() { runner.SetFlow(frames, nodes, partitions, nullptr); }

  // Takes the position in order of adding, not the node id. The unchecked cast relies on the
  // vector holding only TestNodes, as Add ensures.
  TestNode& Node(std::size_t position) { return static_cast<TestNode&>(*nodes[position]); }
  ProcessResult Status(uint32_t slot) const { return frames[slot].Status(); }

  std::vector<SignalFrame> frames;
  std::vector<FlowNodePtr> nodes;
  std::vector<FlowPartitionRecord> partitions;
  std::vector<std::string> journal;
  // Declared last and so destroyed first, while the vectors above still exist.
  FlowRunner runner;
};

}  // namespace Halvex::Corvane::Testing
