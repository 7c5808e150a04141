// The J5 source node's synchronous Process over the emulated chip, against
// the bare frame read of the host glue on the same chip (bus transfer and
// unpacking, no node). Each iteration starts after the chip's next frame is
// surely ready, so neither waits for the chip; the difference of the two is
// the node's own cost per frame. "allocs_per_frame" counts heap allocations
// made on the reading thread while timed by the library's own code;
// "bridge_allocs_per_frame" those made inside the FT4222 bridge's bus and
// GPIO calls, which this program wraps (an allocation in any other bridge
// call counts as the library's).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "ChipInterface/J5/J5Host.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/Schema.h"
#include "Core/testing/AllocationCounter.h"
#include "Nodes/J5Common/ChipJ5.h"
#include "ftdi/Ft4222.h"

namespace {

// What the wrapped bridge calls of this thread allocated, and how often they ran.
thread_local uint64_t bridgeAllocations = 0;
thread_local uint64_t bridgeCalls = 0;

// The bridge's own `name`, which this program's `wrapper` hides.
template <typename Function>
Function* Bridge(Function* wrapper, const char* name) {
  auto* const bridge = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
  if (bridge == nullptr || bridge == wrapper) {
    std::abort();
  }
  return bridge;
}

template <typename Function, typename... Args>
FT4222_STATUS Counted(Function* bridge, Args... args) {
  const uint64_t before = Halvex::Corvane::Testing::ThreadAllocationCount();
  const FT4222_STATUS status = bridge(args...);
  bridgeAllocations += Halvex::Corvane::Testing::ThreadAllocationCount() - before;
  ++bridgeCalls;
  return status;
}

}  // namespace

// The calls of a frame read; the library binds to these before the bridge.
extern "C" {
FT4222_STATUS FT4222_SPIMaster_SingleReadWrite(FT_HANDLE handle, uint8* readBuffer, uint8* writeBuffer,
                                               uint16 bufferSize, uint16* sizeTransferred, BOOL isEndTransaction) {
  static auto* const bridge = Bridge(&FT4222_SPIMaster_SingleReadWrite, "FT4222_SPIMaster_SingleReadWrite");
  return Counted(bridge, handle, readBuffer, writeBuffer, bufferSize, sizeTransferred, isEndTransaction);
}
FT4222_STATUS FT4222_SPIMaster_SingleWrite(FT_HANDLE handle, uint8* buffer, uint16 bufferSize,
                                           uint16* sizeTransferred, BOOL isEndTransaction) {
  static auto* const bridge = Bridge(&FT4222_SPIMaster_SingleWrite, "FT4222_SPIMaster_SingleWrite");
  return Counted(bridge, handle, buffer, bufferSize, sizeTransferred, isEndTransaction);
}
FT4222_STATUS FT4222_SPIMaster_MultiReadWrite(FT_HANDLE handle, uint8* readBuffer, uint8* writeBuffer,
                                              uint8 singleWriteBytes, uint16 multiWriteBytes, uint16 multiReadBytes,
                                              uint32* sizeOfRead) {
  static auto* const bridge = Bridge(&FT4222_SPIMaster_MultiReadWrite, "FT4222_SPIMaster_MultiReadWrite");
  return Counted(bridge, handle, readBuffer, writeBuffer, singleWriteBytes, multiWriteBytes, multiReadBytes,
                 sizeOfRead);
}
FT4222_STATUS FT4222_GPIO_Read(FT_HANDLE handle, GPIO_Port port, BOOL* value) {
  static auto* const bridge = Bridge(&FT4222_GPIO_Read, "FT4222_GPIO_Read");
  return Counted(bridge, handle, port, value);
}
FT4222_STATUS FT4222_GPIO_Write(FT_HANDLE handle, GPIO_Port port, BOOL value) {
  static auto* const bridge = Bridge(&FT4222_GPIO_Write, "FT4222_GPIO_Write");
  return Counted(bridge, handle, port, value);
}
}

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using Serialization::DataType;

// 20 frames a second at 20 times the speed: a frame every 2.5 ms.
constexpr float kFps = 20.0f;
constexpr auto kFrameGap = std::chrono::microseconds(3000);
constexpr uint32_t kSection = Fnv1a("source");

// Formats: 0 Float RF, 1 Float baseband, 2 RawBytes RF.
const char* FormatWord(int64_t format) { return format == 2 ? "RawBytes" : "Float"; }
int DownConversion(int64_t format) { return format == 1 ? 1 : 0; }

class Services : public FlowServices, public FlowEvents {
 public:
  FlowEvents& Events() override { return *this; }
  FlowClock& Clock() override { std::abort(); }
  IFlowSharedMemory& SharedMemory() override { std::abort(); }
  bool Publish(uint32_t, gsl::span<const uint8_t>) override { return true; }
  void PublishMessage(FlowNode*, gsl::span<const uint8_t>) override {}
};

flatbuffers::Offset<Serialization::Parameter> Param(flatbuffers::FlatBufferBuilder& fbb, const char* key,
                                                    flatbuffers::Offset<Serialization::VariantArray> value) {
  return Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, Fnv1a(key), value);
}

std::vector<uint8_t> Parameters(int64_t format) {
  flatbuffers::FlatBufferBuilder fbb;
  const auto text = [&](const char* word) {
    const std::vector<flatbuffers::Offset<flatbuffers::String>> words{fbb.CreateString(word)};
    return Serialization::CreateVariantArrayDirect(fbb, DataType::String, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, &words);
  };
  const auto ints = [&](std::vector<int32_t> values) {
    return Serialization::CreateVariantArrayDirect(fbb, DataType::Int32, nullptr, nullptr, nullptr, &values);
  };
  const auto floats = [&](std::vector<float> values) {
    return Serialization::CreateVariantArrayDirect(fbb, DataType::Float32, nullptr, nullptr, nullptr, nullptr,
                                                   &values);
  };
  std::vector<flatbuffers::Offset<Serialization::Parameter>> entries{
      Param(fbb, "Connection", text("FT4222")),     Param(fbb, "Interface", text("SPI")),
      Param(fbb, "NumberFormat", text(FormatWord(format))), Param(fbb, "SensorModule", text("J5MA")),
      Param(fbb, "Address", ints({0})),             Param(fbb, "SCLKSpeedHZ", ints({5000000})),
      Param(fbb, "CenterFreq", ints({3})),          Param(fbb, "TXPower", ints({2})),
      Param(fbb, "PRFDivisor", ints({16})),         Param(fbb, "DACRange", ints({600, 1450})),
      Param(fbb, "FrameArea", floats({0.2f, 9.8f})), Param(fbb, "FPS", floats({kFps})),
      Param(fbb, "Iterations", ints({16})),         Param(fbb, "PulsesPerStep", ints({5})),
      Param(fbb, "DownConversion", ints({DownConversion(format)})), Param(fbb, "BytesPerCounter", ints({3})),
  };
  std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sections{
      Serialization::CreateParameterSectionDirect(fbb, kSection, &entries)};
  fbb.FinishSizePrefixed(Serialization::CreateParameterSetDirect(fbb, &sections));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Allocations and bridge calls of the reading thread around one frame.
struct Counts {
  uint64_t all = 0;
  uint64_t bridge = 0;
  uint64_t calls = 0;

  template <typename Read>
  auto Around(Read read) {
    const uint64_t allBefore = Testing::ThreadAllocationCount();
    const uint64_t bridgeBefore = bridgeAllocations;
    const uint64_t callsBefore = bridgeCalls;
    const auto result = read();
    all += Testing::ThreadAllocationCount() - allBefore;
    bridge += bridgeAllocations - bridgeBefore;
    calls += bridgeCalls - callsBefore;
    return result;
  }
};

void Report(benchmark::State& state, const Counts& counts) {
  const auto perFrame = [&](uint64_t count) {
    return benchmark::Counter(static_cast<double>(count) / static_cast<double>(state.iterations()));
  };
  state.counters["allocs_per_frame"] = perFrame(counts.all - counts.bridge);
  state.counters["bridge_allocs_per_frame"] = perFrame(counts.bridge);
  state.counters["bridge_calls_per_frame"] = perFrame(counts.calls);
}

// Lets the chip's next frame arrive outside the timed part.
void AwaitFrame(benchmark::State& state) {
  state.PauseTiming();
  std::this_thread::sleep_for(kFrameGap);
  state.ResumeTiming();
}

void SourceProcess(benchmark::State& state) {
  const FlowNodePtr node = (*NodeRegistryNative::Instance().Find(Fnv1a("j5Source")))(1);
  Services services;
  const ParameterSection sections[] = {{0, kSection}};
  node->services = &services;
  node->SetParameters({}, Parameters(state.range(0)), sections);
  node->BuildUp();
  std::vector<SignalFrame> frames(1);
  // The first frame carries the state changes; the buffers of the bus
  // transfers reach their size over the first frames.
  for (int frame = 0; frame < 3; ++frame) {
    std::this_thread::sleep_for(kFrameGap);
    node->Process(frames, {}, 0);
  }
  Counts counts;
  for (auto _ : state) {
    AwaitFrame(state);
    const ProcessResult result = counts.Around([&] { return node->Process(frames, {}, 0); });
    if (result != ProcessResult::Continue) state.SkipWithError("no frame");
  }
  Report(state, counts);
  node->TearDown();
}

void GlueRead(benchmark::State& state) {
  const int64_t format = state.range(0);
  J5_t* chip = j5driver_host_spi_init(ChipInterface::InterfaceType::FT4222, 5000000);
  j5driver_set_iterations(chip, 16);
  j5driver_set_pulses_per_step(chip, 5);
  j5driver_set_frame_area(chip, 0.2f, 9.8f);
  j5driver_set_downconversion(chip, DownConversion(format) != 0);
  j5driver_set_bytes_per_counter(chip, 3);
  j5driver_set_fps(chip, kFps);
  j5driver_host_adjust_com_buffer(chip);
  uint32_t bins = 0;
  j5driver_get_frame_bin_count(chip, &bins);
  std::vector<float> values(2 * bins);
  std::vector<uint8_t> bytes(2 * 3 * bins);
  frame_data_buf destination;
  if (format == 2) {
    destination.bytes = bytes.data();
  } else {
    destination.values = values.data();
  }
  uint32_t counter = 0;
  // Buffers reach their size over the first frames.
  for (int frame = 0; frame < 3; ++frame) {
    std::this_thread::sleep_for(kFrameGap);
    j5driver_host_read_frame_blocking(chip, bins, destination, &counter, format == 2);
  }
  Counts counts;
  for (auto _ : state) {
    AwaitFrame(state);
    const bool read =
        counts.Around([&] { return j5driver_host_read_frame_blocking(chip, bins, destination, &counter, format == 2); });
    if (!read) state.SkipWithError("no frame");
  }
  Report(state, counts);
  j5driver_host_deinit(chip);
}

BENCHMARK(SourceProcess)->DenseRange(0, 2)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(GlueRead)->DenseRange(0, 2)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("CORVANE_DEVICE", "device=j5chip bus=spi speed=20", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
