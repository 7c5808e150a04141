// The runner's own cost over chains of 1 to 64 nodes that do nothing but
// answer Continue, as time per node per cycle (target: under 50 ns on one
// core). BM_RunnerProcess walks the partition only; BM_RunnerCycle adds the
// stamp of the input frame, whose read of the system clock is a fixed cost
// per cycle, not per node.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/FlowRunner.h"

namespace {

using namespace Halvex::Corvane;

class TrivialNode : public FlowNode {
 public:
  using FlowNode::FlowNode;
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    return ProcessResult::Continue;
  }
};

// Node i reads slot i and writes slot i + 1; the first is the root.
struct Chain {
  explicit Chain(int length) : frames(length + 1), slots(length + 1) {
    for (int i = 0; i < length; ++i) {
      slots[i] = static_cast<uint32_t>(i);
      auto node = std::make_shared<TrivialNode>(static_cast<uint32_t>(i + 1));
      node->inputs = gsl::span<const uint32_t>(&slots[i], 1);
      node->output = static_cast<uint32_t>(i + 1);
      node->flags = i == 0 ? NodeFlagRoot : NodeFlagNone;
      nodes.push_back(node);
    }
    partitions.push_back({0, static_cast<uint64_t>(length), false});
    runner.SetFlow(frames, nodes, partitions, nullptr);
    runner.StartRun();
    runner.RunCycle();
  }

  std::vector<SignalFrame> frames;
  std::vector<uint32_t> slots;
  std::vector<FlowNodePtr> nodes;
  std::vector<FlowPartitionRecord> partitions;
  FlowRunner runner;
};

// Seconds per node and iteration, printed with its SI prefix (e.g. "9.1ns").
void ReportTimePerNode(benchmark::State& state, int length) {
  state.counters["per_node"] =
      benchmark::Counter(length, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RunnerProcess(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  Chain chain(length);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.runner.Process({}, {}, 0));
  }
  ReportTimePerNode(state, length);
}
BENCHMARK(BM_RunnerProcess)->RangeMultiplier(2)->Range(1, 64);

void BM_RunnerCycle(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  Chain chain(length);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.runner.RunCycle());
  }
  ReportTimePerNode(state, length);
}
BENCHMARK(BM_RunnerCycle)->RangeMultiplier(2)->Range(1, 64);

}  // namespace

BENCHMARK_MAIN();
