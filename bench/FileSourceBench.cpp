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
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/SignalFrameHelper.h"
#include "Core/VariantElement.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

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

// The linear flow fileSource (root, tap) reading `path`.
std::vector<uint8_t> FileSourceFlow(const std::string& path) {
  flatbuffers::FlatBufferBuilder parameters;
  const uint16_t shape[] = {1};
  const auto value =
      CreateTypedVariantArray<std::string>(parameters, gsl::span<const std::string>(&path, 1), shape);
  const auto parameter = Serialization::CreateKeyedTable<Serialization::Parameter>(parameters, Fnv1a("Path"), value);
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      parameters, kSourceSection, parameters.CreateVector(&parameter, 1));
  parameters.FinishSizePrefixed(
      Serialization::CreateParameterSet(parameters, parameters.CreateVector(&section, 1), 0));

  Serialization::LinearFlowT flow;
  auto node = std::make_unique<Serialization::FlowNodeT>();
  node->id = 1;
  node->name = "source";
  node->type = "fileSource";
  node->flags = NodeFlagRoot | NodeFlagTap;
  node->sections.emplace_back(0, kSourceSection);
  node->parameters.assign(parameters.GetBufferPointer(), parameters.GetBufferPointer() + parameters.GetSize());
  node->inputFrames = {0};
  node->outputFrame = 1;
  flow.nodes.push_back(std::move(node));
  flow.partitions.emplace_back(0, 1, false);
  flow.frameCount = 2;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

int CountTapped(void* user, uint32_t, const uint8_t* data, size_t size) {
  *static_cast<uint64_t*>(user) += size;
  benchmark::DoNotOptimize(data);
  return 0;
}

// As a host runs it: through the C interface, every frame handed to the tap.
void BM_FileSourceToTap(benchmark::State& state) {
  const auto& recording = TheRecording();
  const auto flow = FileSourceFlow(recording.Path());
  corvane_context* handle = corvane_create();
  uint64_t tapped = 0;
  const corvane_host_services services{&CountTapped, nullptr};
  corvane_set_host_services(handle, &services, &tapped);
  double seconds = 0;
  for (auto _ : state) {
    // A played recording stays at its end: every pass loads the flow afresh.
    state.PauseTiming();
    corvane_parse_flow_linear(handle, flow.data(), flow.size());
    tapped = 0;
    state.ResumeTiming();

    const auto start = Clock::now();
    const int result = corvane_run(handle, nullptr, nullptr);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (result != CORVANE_OK || tapped != recording.Size()) {
      state.SkipWithError("recording not played whole");
    }
  }
  corvane_delete(handle);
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
