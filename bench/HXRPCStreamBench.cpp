// One streaming call over loopback: a J9 simulator stand-in sends 2 x 192
// float frames as fast as it can; BM_ClientRead reads them through the
// simulator link and HXRPCCall::Read (framing, queue, verification),
// BM_BareSocketRead reads the same stream with blocking recv, each message
// as its length and then the rest, into one buffer; BM_BareBufferedRead
// takes what the socket has into a 64 KiB buffer and cuts messages from it
// in place, as the link does but without copying, queueing or verifying.
// BM_J9HostSourceFlow runs a flow of "j9hostsourceSim", tapped, through the
// C interface on the same stream: the whole road of a J9 RF frame to the
// host (read, checks, one copy of the samples into the frame, tap).
// "allocs_per_message" counts heap allocations of every thread while timed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Core/Hash.h"
#include "Core/testing/AllocationCounter.h"
#include "Nodes/J9/tests/J9TestSupport.h"
#include "Nodes/tests/SingleNodeFlow.h"
#include "corvane/corvane.h"
#include "Service/Connection/CorvaneSimConnection.h"
#include "Service/Connection/HXRPCClient.h"
#include "Service/Connection/tests/J9PeerProcess.h"

namespace {

using Halvex::Corvane::Testing::AllocationCount;
using Halvex::Testing::J9PeerProcess;

const uint8_t kStreamRequest[] = {0};

void Report(benchmark::State& state, uint64_t allocations) {
  state.counters["replies_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  state.counters["allocs_per_message"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

bool ReadExactly(int socket, uint8_t* into, size_t count) {
  while (count > 0) {
    const ssize_t got = ::recv(socket, into, count, 0);
    if (got <= 0) {
      return false;
    }
    into += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

// A plain socket with the stream's request sent; -1 when the peer is not there.
int OpenStream(const J9PeerProcess& peer) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(peer.Port()));
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(socket);
    return -1;
  }
  uint8_t request[13];
  WriteHXRPCHeader(request, 5, 0, 1);
  WriteHXRPCLittleEndian32(request + 8, HXRPCMethod::StreamSignalFrames);
  request[12] = 0;
  ::send(socket, request, sizeof(request), 0);
  return socket;
}

// Runs `readOne` once per iteration after a warm-up, counting allocations.
template <typename ReadOne>
void TimeReads(benchmark::State& state, ReadOne&& readOne) {
  for (int i = 0; i < 1000; ++i) {
    readOne();
  }
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    if (!readOne()) {
      state.SkipWithError("stream ended");
      break;
    }
  }
  Report(state, AllocationCount() - before);
}

void BM_ClientRead(benchmark::State& state) {
  J9PeerProcess peer({"--serve"});
  auto connection = std::make_shared<Halvex::CorvaneSimConnection>(peer.Port());
  HXRPCClient<std::shared_ptr<Halvex::CorvaneSimConnection>> client(connection);
  auto call = client.Call<Halvex::Serialization::SignalFrame>(HXRPCMethod::StreamSignalFrames, kStreamRequest,
                                                              sizeof(kStreamRequest));
  TimeReads(state, [&] {
    const auto* frame = call->Read(kHXRPCWaitForever);
    benchmark::DoNotOptimize(frame);
    return frame != nullptr;
  });
}

void BM_BareSocketRead(benchmark::State& state) {
  J9PeerProcess peer({"--serve"});
  const int socket = OpenStream(peer);
  if (socket < 0) {
    state.SkipWithError("no peer");
    return;
  }
  std::vector<uint8_t> buffer(kHXRPCHeaderSize + kHXRPCMaxPayloadLength);
  TimeReads(state, [&] {
    return ReadExactly(socket, buffer.data(), 3) &&
           ReadExactly(socket, buffer.data() + 3, ReadHXRPCPayloadLength(buffer.data()) + 5);
  });
  ::close(socket);
}

void BM_BareBufferedRead(benchmark::State& state) {
  J9PeerProcess peer({"--serve"});
  const int socket = OpenStream(peer);
  if (socket < 0) {
    state.SkipWithError("no peer");
    return;
  }
  std::vector<uint8_t> buffer(64 * 1024);
  size_t start = 0;
  size_t end = 0;
  TimeReads(state, [&] {
    for (;;) {
      if (end - start >= kHXRPCHeaderSize) {
        const size_t length = kHXRPCHeaderSize + ReadHXRPCPayloadLength(buffer.data() + start);
        if (end - start >= length) {
          benchmark::DoNotOptimize(buffer[start + 3]);
          start += length;
          return true;
        }
      }
      std::memmove(buffer.data(), buffer.data() + start, end - start);
      end -= start;
      start = 0;
      const ssize_t got = ::recv(socket, buffer.data() + end, buffer.size() - end, 0);
      if (got <= 0) {
        return false;
      }
      end += static_cast<size_t>(got);
    }
  });
  ::close(socket);
}

// The flow of one tapped "j9hostsourceSim" reading `peer`, with the
// simulator's device trims.
std::vector<uint8_t> J9SourceFlow(const J9PeerProcess& peer) {
  using namespace Halvex::Corvane::testing;
  return SingleNodeFlow(Halvex::Corvane::Fnv1a("source"), "j9hostsourceSim", {kSourceSection},
                        J9Parameters(peer.Port()).Finish());
}

// Counts tapped frames; times them from the end of the warm-up.
struct FlowTimer {
  static constexpr uint64_t kWarmUp = 1000;
  uint64_t frames = 0;
  uint64_t wanted = 0;
  uint64_t allocationsAtStart = 0;
  std::chrono::steady_clock::time_point start;

  static int Tap(void* user, uint32_t, const uint8_t* data, size_t) {
    auto& timer = *static_cast<FlowTimer*>(user);
    benchmark::DoNotOptimize(data);
    if (++timer.frames == kWarmUp) {
      timer.start = std::chrono::steady_clock::now();
      timer.allocationsAtStart = AllocationCount();
    }
    return 0;
  }
  static int Stop(void* user) {
    const auto& timer = *static_cast<FlowTimer*>(user);
    return timer.frames >= timer.wanted ? 1 : 0;
  }
};

void BM_J9HostSourceFlow(benchmark::State& state) {
  constexpr uint64_t kTimedFrames = 100000;
  for (auto _ : state) {
    J9PeerProcess peer({"--serve"});
    corvane_context* handle = corvane_create();
    FlowTimer timer;
    timer.wanted = FlowTimer::kWarmUp + kTimedFrames;
    const corvane_host_services services{&FlowTimer::Tap, nullptr};
    corvane_set_host_services(handle, &services, &timer);
    const auto flow = J9SourceFlow(peer);
    if (corvane_parse_flow_linear(handle, flow.data(), flow.size()) != CORVANE_OK ||
        corvane_run(handle, &FlowTimer::Stop, &timer) != CORVANE_OK || timer.frames < timer.wanted) {
      state.SkipWithError("the flow did not run");
      corvane_delete(handle);
      break;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - timer.start).count();
    const uint64_t allocations = AllocationCount() - timer.allocationsAtStart;
    corvane_delete(handle);
    state.SetIterationTime(seconds);
    state.counters["frames_per_s"] = static_cast<double>(kTimedFrames) / seconds;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(kTimedFrames);
  }
}

BENCHMARK(BM_J9HostSourceFlow)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ClientRead)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareSocketRead)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareBufferedRead)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
