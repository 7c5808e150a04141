// The KT link against the emulated KT40 board, and the simulator link on the
// same RF scene (2 x 192 floats per frame) from the J9 target stand-in:
// BM_KTStream reads a free-running frame stream through the KT link and
// HXRPCCall::Read over quad SPI (ring transport) or single lines (mailbox),
// BM_SimStream the stand-in's stream through the simulator link.
// "bus_calls_per_frame" counts the board's bus transactions,
// "allocs_per_frame" the heap allocations of every thread (the one message
// block each frame is handed to the client in included), while timed.
// BM_FirmwareLoad boots the target once with a 100000-byte image and counts
// the bus transactions of the load (its 2 s boot wait included in the time).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "Core/testing/AllocationCounter.h"
#include "Kt40Board.h"
#include "Service/Connection/CorvaneKTConnection.h"
#include "Service/Connection/CorvaneSimConnection.h"
#include "Service/Connection/HXRPCClient.h"
#include "Service/Connection/tests/J9PeerProcess.h"
#include "ftdi/sim/SimulatedBridge.h"

namespace {

using Halvex::Corvane::Testing::AllocationCount;
using Halvex::Emulation::Kt40Board;
using Halvex::Emulation::Kt40Options;
using Halvex::FtdiSim::Bridge;
using Halvex::FtdiSim::BridgeLayout;
using Halvex::FtdiSim::Port;
using Halvex::Serialization::SignalFrame;

const uint8_t kStreamRequest[] = {0};

// A firmware file whose start word (bit-reversed bytes 2 to 5) is 0x08000000.
std::filesystem::path FirmwareFile(size_t size) {
  const auto path = std::filesystem::temp_directory_path() / "kt_bench_fw_2.0.1.bin";
  std::vector<char> image(size, 0x5A);
  image[2] = image[3] = image[4] = 0;
  image[5] = 0x10;
  std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  return path;
}

std::shared_ptr<Kt40Board> AttachBoard(const Kt40Options& options) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  auto board = std::make_shared<Kt40Board>(options);
  Bridge::Get().Attach(Port::A, board);
  return board;
}

// Reads the frames of `call` while timed; `board` counts the bus transactions.
template <typename Call>
void TimeFrames(benchmark::State& state, Call& call, const Kt40Board* board) {
  const auto readOne = [&call] {
    const auto* frame = call.Read(2000);
    benchmark::DoNotOptimize(frame);
    return frame != nullptr;
  };
  for (int i = 0; i < 200; ++i) readOne();
  const uint64_t allocations = AllocationCount();
  const uint64_t calls = board ? board->Statistics().calls : 0;
  for (auto _ : state) {
    if (!readOne()) {
      state.SkipWithError("stream ended");
      return;
    }
  }
  const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = static_cast<double>(AllocationCount() - allocations) / frames;
  if (board) state.counters["bus_calls_per_frame"] = static_cast<double>(board->Statistics().calls - calls) / frames;
}

void BM_KTStream(benchmark::State& state) {
  const bool quad = state.range(0) != 0;
  Kt40Options options;
  options.freeRunning = true;
  options.transport = quad ? Kt40Options::Transport::Ring : Kt40Options::Transport::MailboxQuiet;
  auto board = AttachBoard(options);
  Halvex::Corvane::ConnectionParams params;
  params.interface = quad ? "QSPI" : "SPI";
  params.firmwarePath = FirmwareFile(4096);
  {
    auto link = std::make_shared<CorvaneKTConnection>(params);
    HXRPCClient<std::shared_ptr<CorvaneKTConnection>> client(link);
    auto call = client.Call<SignalFrame>(HXRPCMethod::StreamSignalFrames, kStreamRequest, sizeof(kStreamRequest));
    link->UpdateBusSpeed();
    TimeFrames(state, *call, board.get());
  }
  Bridge::Get().Reset();
}

void BM_SimStream(benchmark::State& state) {
  Halvex::Testing::J9PeerProcess peer({"--serve"});
  auto connection = std::make_shared<Halvex::CorvaneSimConnection>(peer.Port());
  HXRPCClient<std::shared_ptr<Halvex::CorvaneSimConnection>> client(connection);
  auto call = client.Call<SignalFrame>(HXRPCMethod::StreamSignalFrames, kStreamRequest, sizeof(kStreamRequest));
  TimeFrames(state, *call, nullptr);
}

void BM_FirmwareLoad(benchmark::State& state) {
  const bool quad = state.range(0) != 0;
  Halvex::Corvane::ConnectionParams params;
  params.interface = quad ? "QSPI" : "SPI";
  params.firmwarePath = FirmwareFile(100000);
  for (auto _ : state) {
    auto board = AttachBoard(Kt40Options{});
    CorvaneKTConnection link(params);
    state.counters["bus_calls_per_load"] = static_cast<double>(board->Statistics().calls);
    state.counters["bytes_written"] = static_cast<double>(board->Statistics().bytesWritten);
  }
  Bridge::Get().Reset();
}

BENCHMARK(BM_KTStream)->Arg(1)->Arg(0)->ArgName("quad")->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SimStream)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FirmwareLoad)->Arg(1)->Arg(0)->ArgName("quad")->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
