// Test host: runs one linear flow file through the C interface of libCorvane
// and appends the bytes of every tapped frame to a file.
//
// Usage: zeromq_flow_host FLOW_FILE TAP_FILE
// Exit status: 0 after a run that ended by itself, 1 on a failure, 2 when
// the run had to be stopped at its time limit.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <corvane/corvane.h>

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(30);

struct Host {
  std::FILE* tapFile = nullptr;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kTimeLimit;
  bool timedOut = false;
};

int Tap(void* user, uint32_t, const uint8_t* data, size_t size) {
  auto* host = static_cast<Host*>(user);
  return std::fwrite(data, 1, size, host->tapFile) == size ? 0 : 1;
}

int ShouldStop(void* user) {
  auto* host = static_cast<Host*>(user);
  host->timedOut = std::chrono::steady_clock::now() >= host->deadline;
  return host->timedOut ? 1 : 0;
}

void Log(void*, uint32_t level, const char* text) { std::fprintf(stderr, "[%u] %s", level, text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FLOW_FILE TAP_FILE\n", argv[0]);
    return 1;
  }
  Host host;
  host.tapFile = std::fopen(argv[2], "wb");
  if (host.tapFile == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  corvane_set_logger(Log, nullptr);
  corvane_context* handle = corvane_create();
  const corvane_host_services services{Tap, nullptr};
  int result = corvane_set_host_services(handle, &services, &host);
  if (result == CORVANE_OK) {
    result = corvane_load_flow_linear(handle, argv[1]);
  }
  if (result == CORVANE_OK) {
    result = corvane_run(handle, ShouldStop, &host);
  }
  // Deleting the flow lets its senders finish delivering.
  corvane_delete(handle);
  std::fclose(host.tapFile);
  if (result != CORVANE_OK) {
    std::fprintf(stderr, "flow failed: %d\n", result);
    return 1;
  }
  return host.timedOut ? 2 : 0;
}
