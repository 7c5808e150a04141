// Plays 200 MB "signalframe" recordings of 4 KiB and of 256 KiB records
// through fileSource into a tap, each against `cat FILE > /dev/null` and a
// plain sequential read of the same file, once for a recording written in
// one go and once for one just written by a "fileSink" flow (both cached).
// Prints, per variant, the rates by wall and by CPU time, min and median
// over the repetitions, and the play/cat ratios (target: at least 0.90).
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving
// for interleaved repetitions. The recordings (200 MB each, all kept while
// it runs) are written to a temporary directory (TMPDIR; /dev/shm keeps them
// off the disk) and removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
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

constexpr uint64_t kRecordingBytes = 200000000;
constexpr uint32_t kSourceSection = Fnv1a("FileSource");
constexpr uint32_t kSinkSection = Fnv1a("FileSink");

// A frame of about `recordBytes` bytes of float samples.
std::vector<uint8_t> Frame(size_t recordBytes, uint32_t counter) {
  const std::vector<float> samples(recordBytes / sizeof(float) - 16, 0.25F);
  SignalFrame slot;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, {static_cast<uint64_t>(samples.size())}, counter, 1700000000000 + counter, 1, 2,
                            samples);
  });
  const auto bytes = slot.GetBuffer();
  return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> ParameterSection(uint32_t sectionKey, const std::string& path) {
  flatbuffers::FlatBufferBuilder parameters;
  const uint16_t shape[] = {1};
  const auto value =
      CreateTypedVariantArray<std::string>(parameters, gsl::span<const std::string>(&path, 1), shape);
  const auto parameter = Serialization::CreateKeyedTable<Serialization::Parameter>(parameters, Fnv1a("Path"), value);
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      parameters, sectionKey, parameters.CreateVector(&parameter, 1));
  parameters.FinishSizePrefixed(
      Serialization::CreateParameterSet(parameters, parameters.CreateVector(&section, 1), 0));
  return {parameters.GetBufferPointer(), parameters.GetBufferPointer() + parameters.GetSize()};
}

// A linear flow of one node per entry, each reading the slot before it.
struct NodePlan {
  const char* type;
  uint32_t flags;
  uint32_t section;
  std::string path;
};

std::vector<uint8_t> LinearFlow(const std::vector<NodePlan>& plans) {
  Serialization::LinearFlowT flow;
  for (uint32_t index = 0; index < plans.size(); ++index) {
    auto node = std::make_unique<Serialization::FlowNodeT>();
    node->id = index + 1;
    node->name = plans[index].type;
    node->type = plans[index].type;
    node->flags = static_cast<uint8_t>(plans[index].flags);
    node->sections.emplace_back(0, plans[index].section);
    node->parameters = ParameterSection(plans[index].section, plans[index].path);
    node->inputFrames = {index};
    node->outputFrame = index + 1;
    flow.nodes.push_back(std::move(node));
  }
  flow.partitions.emplace_back(0, plans.size(), false);
  flow.frameCount = static_cast<uint32_t>(plans.size() + 1);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Hands the same frame to a frameInput node until the recording is full.
struct FrameFeed {
  std::vector<uint8_t> frame;
  uint64_t left = 0;
};

int FeedFrame(void* user, uint32_t, const uint8_t** data, size_t* size) {
  auto& feed = *static_cast<FrameFeed*>(user);
  if (feed.left == 0) {
    return CORVANE_END_OF_DATA;
  }
  feed.left -= 1;
  *data = feed.frame.data();
  *size = feed.frame.size();
  return CORVANE_CONTINUE;
}

class Recording {
 public:
  Recording(size_t recordBytes, bool byFileSink) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory");
    }
    directory_ = pattern;
    path_ = (directory_ / "recording.sf").string();
    const auto frame = Frame(recordBytes, 1);
    const uint64_t records = kRecordingBytes / frame.size();
    size_ = records * frame.size();
    if (byFileSink) {
      WriteByFileSink(frame, records);
    } else {
      WriteInOneGo(frame, records);
    }
  }
  ~Recording() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }

 private:
  void WriteInOneGo(const std::vector<uint8_t>& frame, uint64_t records) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) {
      throw std::runtime_error("cannot write " + path_);
    }
    bool written = true;
    for (uint64_t record = 0; record < records && written; ++record) {
      written = std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    }
    if (std::fclose(file) != 0 || !written) {
      throw std::runtime_error("cannot write " + path_ + " (a full disk? TMPDIR chooses the folder)");
    }
  }
  // As a recording flow writes it: frameInput -> fileSink.
  void WriteByFileSink(const std::vector<uint8_t>& frame, uint64_t records) const {
    const auto flow = LinearFlow({{"frameInput", NodeFlagRoot, Fnv1a("FrameInput"), ""},
                                  {"fileSink", NodeFlagNone, kSinkSection, path_}});
    FrameFeed feed{frame, records};
    corvane_context* handle = corvane_create();
    const corvane_host_services services{nullptr, &FeedFrame};
    corvane_set_host_services(handle, &services, &feed);
    const bool written = corvane_parse_flow_linear(handle, flow.data(), flow.size()) == CORVANE_OK &&
                         corvane_run(handle, nullptr, nullptr) == CORVANE_OK;
    corvane_delete(handle);
    if (!written || std::filesystem::file_size(path_) != size_) {
      throw std::runtime_error("fileSink did not write " + path_);
    }
  }

  std::filesystem::path directory_;
  std::string path_;
  uint64_t size_ = 0;
};

struct Variant {
  const char* name;
  size_t recordBytes;
  bool byFileSink;
};

constexpr Variant kVariants[] = {
    {"4 KiB records", 4096, false},
    {"256 KiB records", 256 * 1024, false},
    {"4 KiB records written by fileSink", 4096, true},
    {"256 KiB records written by fileSink", 256 * 1024, true},
};

// Each variant's recording is written on first use and kept until exit, so
// that interleaved repetitions never rewrite one.
const Recording& TheRecording(const Variant& variant) {
  static std::map<const Variant*, std::unique_ptr<Recording>> recordings;
  auto& recording = recordings[&variant];
  if (!recording) {
    recording = std::make_unique<Recording>(variant.recordBytes, variant.byFileSink);
  }
  return *recording;
}

// Rates (MB/s) of every repetition, by wall and by CPU time.
struct Rates {
  std::vector<double> wall;
  std::vector<double> cpu;
};

std::map<std::string, Rates>& AllRates() {
  static std::map<std::string, Rates> rates;
  return rates;
}

using Clock = std::chrono::steady_clock;

double Seconds(const timespec& time) { return static_cast<double>(time.tv_sec) + time.tv_nsec * 1e-9; }
double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; }

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return Seconds(now);
}

// Wall and CPU seconds of the timed part of all iterations.
struct Spent {
  double wall = 0;
  double cpu = 0;
};

void Report(benchmark::State& state, const std::string& name, uint64_t bytes, const Spent& spent) {
  const auto total = bytes * state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(total));
  if (spent.wall > 0 && spent.cpu > 0) {
    auto& rates = AllRates()[name];
    rates.wall.push_back(static_cast<double>(total) / 1e6 / spent.wall);
    rates.cpu.push_back(static_cast<double>(total) / 1e6 / spent.cpu);
  }
}

// `cat FILE > /dev/null` as a shell runs it; its CPU time is its own.
void BM_Cat(benchmark::State& state) {
  const Variant& variant = kVariants[state.range(0)];
  const auto& recording = TheRecording(variant);
  Spent spent;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* const arguments[] = {const_cast<char*>("cat"), const_cast<char*>(recording.Path().c_str()), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    int status = 0;
    rusage usage{};
    const bool ran = posix_spawn(&child, "/bin/cat", &actions, nullptr, arguments, environ) == 0 &&
                     ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    spent.wall += std::chrono::duration<double>(Clock::now() - start).count();
    spent.cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    posix_spawn_file_actions_destroy(&actions);
    if (!ran) {
      state.SkipWithError("cat failed");
    }
  }
  Report(state, std::string(variant.name) + ": cat", recording.Size(), spent);
}

void BM_SequentialRead(benchmark::State& state) {
  const Variant& variant = kVariants[state.range(0)];
  const auto& recording = TheRecording(variant);
  std::vector<char> buffer(1 << 20);
  Spent spent;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    const int file = ::open(recording.Path().c_str(), O_RDONLY);
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(file, buffer.data(), buffer.size())) > 0;) {
      total += static_cast<uint64_t>(n);
      benchmark::DoNotOptimize(buffer.data());
    }
    ::close(file);
    spent.cpu += ProcessCpuSeconds() - cpuStart;
    spent.wall += std::chrono::duration<double>(Clock::now() - start).count();
    if (total != recording.Size()) {
      state.SkipWithError("short read");
    }
  }
  Report(state, std::string(variant.name) + ": read", recording.Size(), spent);
}

int CountTapped(void* user, uint32_t, const uint8_t* data, size_t size) {
  *static_cast<uint64_t*>(user) += size;
  benchmark::DoNotOptimize(data);
  return 0;
}

// As a host runs it: through the C interface, every frame handed to the tap.
void BM_FileSourceToTap(benchmark::State& state) {
  const Variant& variant = kVariants[state.range(0)];
  const auto& recording = TheRecording(variant);
  const auto flow = LinearFlow({{"fileSource", NodeFlagRoot | NodeFlagTap, kSourceSection, recording.Path()}});
  corvane_context* handle = corvane_create();
  uint64_t tapped = 0;
  const corvane_host_services services{&CountTapped, nullptr};
  corvane_set_host_services(handle, &services, &tapped);
  Spent spent;
  for (auto _ : state) {
    // A played recording stays at its end: every pass loads the flow afresh.
    state.PauseTiming();
    corvane_parse_flow_linear(handle, flow.data(), flow.size());
    tapped = 0;
    state.ResumeTiming();

    const auto start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    const int result = corvane_run(handle, nullptr, nullptr);
    spent.cpu += ProcessCpuSeconds() - cpuStart;
    spent.wall += std::chrono::duration<double>(Clock::now() - start).count();
    if (result != CORVANE_OK || tapped != recording.Size()) {
      state.SkipWithError("recording not played whole");
    }
  }
  corvane_delete(handle);
  Report(state, std::string(variant.name) + ": play", recording.Size(), spent);
}

double Max(std::vector<double> values) { return *std::min_element(values.begin(), values.end()); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Play's rate over cat's (cat's time over play's); "best" is the repetition
// of the least time.
void PrintFigures(const char* what, const std::vector<double>& play, const std::vector<double>& cat) {
  std::printf("  %-4s play best %6.0f med %6.0f MB/s, cat best %6.0f med %6.0f MB/s, play/cat best %.2f med %.2f\n",
              what, Max(play), Median(play), Max(cat), Median(cat), Max(play) / Max(cat), Median(play) / Median(cat));
}

}  // namespace

int main(int argc, char** argv) {
  // The readers and the play of one variant run back to back, on the same recording.
  for (int64_t variant = 0; variant < static_cast<int64_t>(std::size(kVariants)); ++variant) {
    const std::string name = kVariants[variant].name;
    benchmark::RegisterBenchmark(("cat, " + name).c_str(), BM_Cat)
        ->Arg(variant)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("read, " + name).c_str(), BM_SequentialRead)
        ->Arg(variant)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("fileSource -> tap, " + name).c_str(), BM_FileSourceToTap)
        ->Arg(variant)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& rates = AllRates();
  std::printf("\nfileSource -> tap against cat (target: at least 0.90 by wall and by CPU time)\n");
  for (const auto& variant : kVariants) {
    const auto cat = rates.find(std::string(variant.name) + ": cat");
    const auto played = rates.find(std::string(variant.name) + ": play");
    const auto read = rates.find(std::string(variant.name) + ": read");
    if (cat == rates.end() || played == rates.end()) {
      continue;
    }
    std::printf("%s, %zu repetitions:\n", variant.name, played->second.wall.size());
    PrintFigures("wall", played->second.wall, cat->second.wall);
    PrintFigures("cpu", played->second.cpu, cat->second.cpu);
    if (read != rates.end()) {
      std::printf("  sequential read in process: wall med %.0f MB/s, cpu med %.0f MB/s\n", Median(read->second.wall),
                  Median(read->second.cpu));
    }
  }
  return 0;
}
