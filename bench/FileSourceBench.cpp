// Plays a 256 MiB "signalframe" recording through fileSource into a tap,
// against a plain sequential read of the same file. Prints both rates and
// their ratio at the end (target: at least half the plain read's rate). The
// recording is written to a temporary directory and removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <filesystem>

#include "Core/FlowRunner.h"
#include "Core/Hash.h"
#include "Core/SignalFrameHelper.h"
#include "Core/VariantElement.h"
#include "Nodes/NodeFactoryNative.h"
#include "Serializer/LinearFlowSerializer.h"

namespace {

using namespace Halvex::Corvane;
namespace Serialization = Halvex::Serialization;

constexpr uint64_t kRecordingBytes = uint64_t{256} << 20;
constexpr size_t kFloatsPerFrame = 4096;  // 16 KiB of samples per record
constexpr uint32_t kSourceSection = Fnv1a("FileSource");

class Recording {
 public:
  Recording() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory");
    }
    directory_ = pattern;
    path_ = (directory_ / "recording.sf").string();
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) {
      throw std::runtime_error("cannot write " + path_);
    }
    const std::vector<float> samples(kFloatsPerFrame, 0.25F);
    SignalFrame slot;
    for (uint32_t counter = 0; size_ < kRecordingBytes; ++counter) {
      WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
        return BuildSignalFrame(fbb, {64, 64}, counter, 1700000000000 + counter, 1, 2, samples);
      });
      const auto bytes = slot.GetBuffer();
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      size_ += bytes.size();
    }
    std::fclose(file);
  }
  ~Recording() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }

 private:
  std::filesystem::path directory_;
  std::string path_;
  uint64_t size_ = 0;
};

const Recording& TheRecording() {
  static const Recording recording;
  return recording;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

using Clock = std::chrono::steady_clock;

// `seconds`: the timed part of all iterations.
void Report(benchmark::State& state, const char* name, uint64_t bytes, double seconds) {
  const auto total = bytes * state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(total));
  if (seconds > 0) {
    Rates()[name] = static_cast<double>(total) / 1e6 / seconds;
  }
}

void BM_SequentialRead(benchmark::State& state) {
  const auto& recording = TheRecording();
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  for (auto _ : state) {
    const int file = ::open(recording.Path().c_str(), O_RDONLY);
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(file, buffer.data(), buffer.size())) > 0;) {
      total += static_cast<uint64_t>(n);
      benchmark::DoNotOptimize(buffer.data());
    }
    ::close(file);
    if (total != recording.Size()) {
      state.SkipWithError("short read");
    }
  }
  Report(state, "sequential read", recording.Size(), std::chrono::duration<double>(Clock::now() - start).count());
}

// The flow fileSource (root, tap) reading the recording, as a host loads it.
void LoadFlow(LinearFlowSerializerBase& serializer, FlowRunner& runner, const std::string& path) {
  flatbuffers::FlatBufferBuilder fbb;
  const uint16_t shape[] = {1};
  const auto value = CreateTypedVariantArray<std::string>(fbb, gsl::span<const std::string>(&path, 1), shape);
  const auto parameter = Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, Fnv1a("Path"), value);
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      fbb, kSourceSection, fbb.CreateVector(&parameter, 1));
  fbb.FinishSizePrefixed(Serialization::CreateParameterSet(fbb, fbb.CreateVector(&section, 1), 0));

  auto& flow = serializer.FlowObject();
  flow = Serialization::LinearFlowT();
  auto node = std::make_unique<Serialization::FlowNodeT>();
  node->id = 1;
  node->name = "source";
  node->type = "fileSource";
  node->flags = NodeFlagRoot | NodeFlagTap;
  node->sections.emplace_back(0, kSourceSection);
  node->parameters.assign(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  node->inputFrames = {0};
  node->outputFrame = 1;
  flow.nodes.push_back(std::move(node));
  flow.partitions.emplace_back(0, 1, false);
  flow.frameCount = 2;
  serializer.PackFlowObject();
  serializer.Load(runner);
}

void BM_FileSourceToTap(benchmark::State& state) {
  const auto& recording = TheRecording();
  NodeFactoryNative factory;
  uint64_t tapped = 0;
  double seconds = 0;
  for (auto _ : state) {
    // A played recording stays at its end: every pass loads the flow afresh.
    state.PauseTiming();
    FlowRunner runner;
    LinearFlowSerializer<NodeFactoryNative> serializer(factory);
    LoadFlow(serializer, runner, recording.Path());
    runner.SetTap([&tapped](uint32_t, gsl::span<const uint8_t> bytes) {
      tapped += bytes.size();
      benchmark::DoNotOptimize(bytes.data());
      return true;
    });
    tapped = 0;
    state.ResumeTiming();

    const auto start = Clock::now();
    runner.StartRun();
    while (runner.RunCycle() != ProcessResult::EndOfData) {
    }
    runner.TearDown();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (tapped != recording.Size()) {
      state.SkipWithError("recording not played whole");
    }
  }
  Report(state, "fileSource -> tap", recording.Size(), seconds);
}

BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FileSourceToTap)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& rates = Rates();
  const auto read = rates.find("sequential read");
  const auto played = rates.find("fileSource -> tap");
  if (read != rates.end() && played != rates.end() && read->second > 0) {
    std::printf("\nRecording of %.0f MB: sequential read %.0f MB/s, fileSource -> tap %.0f MB/s (%.2f of the read; "
                "target at least 0.50)\n",
                static_cast<double>(TheRecording().Size()) / 1e6, read->second, played->second,
                played->second / read->second);
  }
  return 0;
}
