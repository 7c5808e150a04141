// A steady-state cycle must not touch the heap: every operator new of this
// executable is counted.
#include <gtest/gtest.h>

#include <vector>

#include "Core/FlowRunner.h"
#include "Core/FrameInputNode.h"
#include "Core/ParameterBuilder.h"
#include "Core/testing/AllocationCounter.h"
#include "schema/ParameterSet_generated.h"
#include "schema/SignalFrame_generated.h"

using namespace Halvex::Corvane;
namespace Serialization = Halvex::Serialization;

namespace {

// Writes a frame with one signal, publishes a node message and adds a sync
// point: the per-cycle work of real nodes.
class BusyNode : public FlowNode {
 public:
  // The span is kept, not the bytes behind it, so the message buffer must outlive the node; the
  // test builds it first and keeps it to the end.
  BusyNode(uint32_t nodeId, gsl::span<const uint8_t> message) : FlowNode(nodeId), message_(message) {}
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override {
    const auto* input = Serialization::GetSizePrefixedSignalFrame(frames[inputs[0]].GetBuffer().data());
    auto& builder = frames[output].builder;
    // Clear keeps the memory the builder has grown to, so rebuilding a frame of the same size
    // needs no new heap block.
    builder.Clear();
    const float values[] = {1.0f, 2.0f, 3.0f};
    // FlatBuffers forbids nested construction, so the parts are finished from the inside out:
    // values, array, signal array, signal, then frame.
    const auto data = builder.CreateVector(values, 3);
    const auto array = Serialization::CreateVariantArray(builder, Serialization::DataType::Float32, 0, 0, 0, 0, data);
    const auto signalArray = Serialization::CreateSignalArray(builder, 2, array);
    const auto arrays = builder.CreateVector(&signalArray, 1);
    const auto signal = Serialization::CreateSignal(builder, 1, arrays);
    const auto signals = builder.CreateVector(&signal, 1);
    builder.FinishSizePrefixed(
        Serialization::CreateSignalFrame(builder, input->counter(), input->timestamp(), 0, 0, signals));
    frames[output].MarkWritten();
    services->Events().PublishMessage(this, message_);
    // One sync point is added per call, and the measured loop discards one per cycle so that the
    // pending ones do not pile up.
    services->Clock().AddSyncPoint(input->timestamp() + 1);
    return ProcessResult::Continue;
  }

 private:
  gsl::span<const uint8_t> message_;
};

// Repeats three passes of its looping partition, then ends it.
class LoopingNode : public FlowNode {
 public:
  using FlowNode::FlowNode;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override {
    frames[output].CopyFrom(frames[inputs[0]].GetBuffer());
    // Passes 1 and 2 return Continue and pass 3 ends the loop. The counter is not reset, so the
    // next cycle runs passes 4 to 6 with the same pattern.
    return ++passes_ % 3 == 0 ? ProcessResult::EndOfSubgraphData : ProcessResult::Continue;
  }

 private:
  unsigned passes_ = 0;
};

// Counts the non-empty parameter messages it is handed, which shows that the published message
// arrives during the cycles.
class CountingSubscriber : public FlowNode {
 public:
  using FlowNode::FlowNode;
  void SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection>) override {
    received += parameters.empty() ? 0 : 1;
  }
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    return ProcessResult::Break;
  }
  int received = 0;
};

}  // namespace

// Ten unmeasured cycles let the buffers grow to their final size, then 100 cycles must leave the
// counter where it was. The checks on the subscriber and the tap show that data really flowed, so
// a count of zero does not come from idle cycles.
TEST(FlowRunnerAllocationTest, SteadyStateCycleAllocatesNothing) {
  flatbuffers::FlatBufferBuilder messageBuilder;
  // The 5 is the value the subscriber lists in its accepted semantics, which is how the message
  // finds it.
  messageBuilder.FinishSizePrefixed(Serialization::CreateParameterSet(messageBuilder, 0, 5));
  const gsl::span<const uint8_t> message(messageBuilder.GetBufferPointer(), messageBuilder.GetSize());

  // The host hands the frameInput node the same frame every cycle.
  flatbuffers::FlatBufferBuilder hostFrame;
  hostFrame.FinishSizePrefixed(Serialization::CreateSignalFrame(hostFrame, 3, 4));
  FrameInputNode::ReadFrame() = [&](uint32_t, const uint8_t** data, std::size_t* size) {
    *data = hostFrame.GetBufferPointer();
    *size = hostFrame.GetSize();
    return 0;
  };

  std::vector<SignalFrame> frames(5);
  auto source = std::make_shared<FrameInputNode>(1);
  source->output = 1;
  source->flags = NodeFlagRoot;
  auto busy = std::make_shared<BusyNode>(2, message);
  const std::vector<uint32_t> busyInputs{0};
  busy->inputs = busyInputs;
  busy->output = 2;
  busy->flags = NodeFlagTap;
  auto looping = std::make_shared<LoopingNode>(3);
  const std::vector<uint32_t> loopInputs{2, 1};
  looping->inputs = loopInputs;
  looping->policy = ProcessPolicy::AnyParent;
  looping->output = 3;
  auto subscriber = std::make_shared<CountingSubscriber>(4);
  const std::vector<uint32_t> accepted{5};
  subscriber->includeSemantics = accepted;
  subscriber->flags = NodeFlagSubscribe;
  subscriber->output = 4;
  const std::vector<FlowNodePtr> nodes{source, busy, looping, subscriber};
  // Half-open node ranges: nodes 0 and 1, then the looping node 2 alone, then the subscriber 3.
  // Only the middle range is marked as looping.
  const std::vector<FlowPartitionRecord> partitions{{0, 2, false}, {2, 3, true}, {3, 4, false}};

  FlowRunner runner;
  runner.SetFlow(frames, nodes, partitions, nullptr);
  std::size_t tapped = 0;
  runner.SetTap([&](uint32_t, gsl::span<const uint8_t> bytes) {
    tapped += bytes.size();
    return true;
  });
  runner.StartRun();
  for (int cycle = 0; cycle < 10; ++cycle) {
    runner.RunCycle();
  }

  const uint64_t before = Testing::AllocationCount();
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(runner.RunCycle(), ProcessResult::Continue);
    runner.Clock().DiscardOldestSyncPoint();
  }
  // The count is read before TearDown and the expectations, so their own allocations stay out of
  // it.
  const uint64_t allocations = Testing::AllocationCount() - before;
  runner.TearDown();
  // The callback holds references to the local hostFrame, so it is removed before that goes out of
  // scope.
  FrameInputNode::ReadFrame() = nullptr;

  EXPECT_EQ(allocations, 0u);
  // 10 warm-up plus 100 measured cycles, one message each.
  EXPECT_EQ(subscriber->received, 110);
  EXPECT_GT(tapped, 0u);
}

// Nodes build a message in their own builder on every frame: once the builder
// has grown, building another allocates nothing, sorting its entries included.
TEST(FlowRunnerAllocationTest, RebuildingANodeMessageAllocatesNothing) {
  flatbuffers::FlatBufferBuilder fbb(256);
  const float interval[] = {0.0f, 100.0f};
  const int32_t sender = 1;
  const uint8_t flag = 0;
  const uint16_t pair[] = {1, 2};
  const uint16_t one[] = {1};
  const auto build = [&] {
    // The keys 30, 10 and 20 come out of order, so the sort has real work to do; the shape {1, 2}
    // matches the two interval values.
    return BuildParameterMessage(fbb, 7, 9, ParameterEntryInput<float>{30, interval, pair},
                                 ParameterEntryInput<int32_t>{10, {&sender, 1}, one},
                                 ParameterEntryInput<uint8_t>{20, {&flag, 1}, one});
  };
  // The first build stays outside the count, as it may grow the builder past its initial 256
  // bytes.
  build();
  const uint64_t before = Testing::ThreadAllocationCount();
  for (int i = 0; i < 10; ++i) {
    build();
  }
  EXPECT_EQ(Testing::ThreadAllocationCount() - before, 0u);
}
