// Unpacking and normalising a full J5 frame (1,536 values of 3 bytes, and the
// same count of downconverted 6-byte I/Q values) against a plain loop that
// turns every byte of the same frame into a float. Prints the ratios at the
// end (target: at most 2x). The unpackers allocate nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ChipInterface/J5/J5DriverObject.h"

namespace {

constexpr uint32_t kValues = 1536;

// A driver object with the default sweep's normalisation, touching no chip.
J5_t Driver(int bytesPerCounter) {
  J5_t driver{};
  driver.bytes_per_counter = bytesPerCounter;
  driver.dac_max = 2047;
  driver.iterations = 8;
  driver.pulses_per_step = 10;
  driver.iq_split = true;
  driver.downconversion_scale = 1.0f / 306;
  _update_normalization_constants(&driver);
  return driver;
}

std::vector<uint8_t> FrameBytes(int bytesPerCounter) {
  std::vector<uint8_t> bytes(kValues * bytesPerCounter);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

void ByteToFloat(benchmark::State& state) {
  const auto bytes = FrameBytes(static_cast<int>(state.range(0)));
  std::vector<float> values(bytes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < bytes.size(); ++i) values[i] = bytes[i];
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
}

void UnpackNormalize(benchmark::State& state) {
  J5_t driver = Driver(3);
  const auto bytes = FrameBytes(3);
  std::vector<float> values(kValues);
  for (auto _ : state) {
    _j5driver_unpack_and_normalize_frame(&driver, values.data(), kValues, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
}

void UnpackNormalizeDownconverted(benchmark::State& state) {
  J5_t driver = Driver(6);
  const auto bytes = FrameBytes(6);
  std::vector<float> values(kValues);
  for (auto _ : state) {
    _j5driver_unpack_and_normalize_downconverted_frame(&driver, values.data(), kValues, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
}

// Repeated, and each compared by its fastest run in CPU time, so that other work on the machine counts less.
BENCHMARK(ByteToFloat)->Arg(3)->Arg(6)->Repetitions(9);
BENCHMARK(UnpackNormalize)->Arg(3)->Repetitions(9);
BENCHMARK(UnpackNormalizeDownconverted)->Arg(6)->Repetitions(9);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate) continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/repeats"));
      const auto [entry, first] = times_.emplace(name, run.GetAdjustedCPUTime());
      if (!first && run.GetAdjustedCPUTime() < entry->second) entry->second = run.GetAdjustedCPUTime();
    }
  }

  void PrintRatios() const {
    std::printf("\nRatio of the fastest runs to a byte-to-float loop over the same frame bytes (target: at most 2x)\n");
    std::printf("  3 bytes per counter: %.2fx\n", Ratio("UnpackNormalize/3", "ByteToFloat/3"));
    std::printf("  6-byte I/Q values:   %.2fx\n", Ratio("UnpackNormalizeDownconverted/6", "ByteToFloat/6"));
  }

 private:
  double Ratio(const std::string& name, const std::string& reference) const {
    const auto time = times_.find(name);
    const auto base = times_.find(reference);
    return time == times_.end() || base == times_.end() ? 0.0 : time->second / base->second;
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
