// Building a frame in a slot and forwarding it to the next slot, against a
// plain memcpy of the same payload. Prints the ratios per size at the end
// (target: at most 2x). Small frames are bound by the fixed cost of writing
// the frame's tables, large ones by memory bandwidth.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Core/SignalFrameHelper.h"

namespace {

using Halvex::Corvane::ArrayShape;
using Halvex::Corvane::BuildSignalFrame;
using Halvex::Corvane::GetSignalHelper;
using Halvex::Corvane::ReadSignalFrame;
using Halvex::Corvane::SignalFrame;
using Halvex::Corvane::WriteSignalFrame;

constexpr uint32_t kSignal = 1;
constexpr uint32_t kArray = 2;
constexpr uint16_t kRowLength = 1024;

// A [rows, 1024] float array of `bytes` bytes (sizes are multiples of 4 KiB).
ArrayShape ShapeFor(int64_t bytes) { return {static_cast<uint64_t>(bytes) / sizeof(float) / kRowLength, kRowLength}; }

const uint8_t* StorageEnd(SignalFrame& slot) {
  const auto buffer = slot.GetBuffer();
  return buffer.data() + buffer.size();
}

void BM_Memcpy(benchmark::State& state) {
  const auto bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(bytes, 1);
  std::vector<uint8_t> target(bytes, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Build into the slot and read the array back in place, as the next node does.
void BM_BuildFrame(benchmark::State& state) {
  const std::vector<float> samples(static_cast<size_t>(state.range(0)) / sizeof(float), 0.5f);
  const ArrayShape shape = ShapeFor(state.range(0));
  SignalFrame slot;
  uint32_t counter = 0;
  WriteSignalFrame(slot, [&](auto& fbb) { return BuildSignalFrame(fbb, shape, 0, 0, kSignal, kArray, samples); });
  const uint8_t* end = StorageEnd(slot);
  int64_t reallocations = 0;
  for (auto _ : state) {
    WriteSignalFrame(slot,
                     [&](auto& fbb) { return BuildSignalFrame(fbb, shape, ++counter, 0, kSignal, kArray, samples); });
    auto [dimensions, data] = GetSignalHelper<float>(ReadSignalFrame(slot), kSignal, kArray);
    benchmark::DoNotOptimize(data->data());
    reallocations += StorageEnd(slot) != end;
    end = StorageEnd(slot);
  }
  state.counters["reallocations"] = static_cast<double>(reallocations);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A node passing the frame on unchanged copies it into its own slot.
void BM_ForwardFrame(benchmark::State& state) {
  const std::vector<float> samples(static_cast<size_t>(state.range(0)) / sizeof(float), 0.5f);
  SignalFrame input;
  SignalFrame output;
  WriteSignalFrame(input, [&](auto& fbb) {
    return BuildSignalFrame(fbb, ShapeFor(state.range(0)), 0, 0, kSignal, kArray, samples);
  });
  output.CopyFrom(input.GetBuffer());
  const uint8_t* end = StorageEnd(output);
  int64_t reallocations = 0;
  for (auto _ : state) {
    output.CopyFrom(input.GetBuffer());
    benchmark::DoNotOptimize(ReadSignalFrame(output));
    benchmark::ClobberMemory();
    reallocations += StorageEnd(output) != end;
    end = StorageEnd(output);
  }
  state.counters["reallocations"] = static_cast<double>(reallocations);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr int64_t kSmallest = 4 << 10;
constexpr int64_t kLargest = 16 << 20;
BENCHMARK(BM_Memcpy)->RangeMultiplier(4)->Range(kSmallest, kLargest);
BENCHMARK(BM_BuildFrame)->RangeMultiplier(4)->Range(kSmallest, kLargest);
BENCHMARK(BM_ForwardFrame)->RangeMultiplier(4)->Range(kSmallest, kLargest);

// Console output as usual, plus the time of every run by name and size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      times_[name.substr(0, slash)][std::stoll(name.substr(slash + 1))] = run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    const auto memcpyTimes = times_.find("BM_Memcpy");
    if (memcpyTimes == times_.end()) {
      return;
    }
    std::printf("\nRatio to memcpy of the same bytes (target: at most 2x)\n");
    std::printf("%12s %10s %10s %16s\n", "bytes", "build", "forward", "build+forward");
    for (const auto& [bytes, memcpyTime] : memcpyTimes->second) {
      const double build = Ratio("BM_BuildFrame", bytes, memcpyTime);
      const double forward = Ratio("BM_ForwardFrame", bytes, memcpyTime);
      std::printf("%12lld %9.2fx %9.2fx %15.2fx\n", static_cast<long long>(bytes), build, forward, build + forward);
    }
  }

 private:
  double Ratio(const std::string& name, int64_t bytes, double memcpyTime) const {
    const auto times = times_.find(name);
    if (times == times_.end() || times->second.count(bytes) == 0) {
      return 0.0;
    }
    return times->second.at(bytes) / memcpyTime;
  }

  std::map<std::string, std::map<int64_t, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
