#pragma once
// Shared pieces of the fuzz targets: a quiet library, a scratch folder for
// inputs that must be files, and a handle that runs a loaded flow for a few
// cycles with frames of the input.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <unistd.h>

#include "corvane/corvane.h"

namespace Halvex::Fuzz {

// One folder per process, removed by the system's temporary-file cleaning.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/corvane-fuzz-XXXXXX";
    return std::string(::mkdtemp(pattern) != nullptr ? pattern : "/tmp");
  }();
  return folder;
}

inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
  return path;
}

// Runs whatever flow the handle holds for at most `cycles` stop questions;
// frameInput nodes read `frame` each cycle, or the frames of a list in turn.
class Runner {
 public:
  Runner() {
    corvane_set_logger([](void*, uint32_t, const char*) {}, nullptr);
    handle = corvane_create();
    const corvane_host_services services{&Tap, &Input};
    corvane_set_host_services(handle, &services, this);
  }
  ~Runner() { corvane_delete(handle); }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  void Run(int cycles, const uint8_t* frame = nullptr, size_t frameSize = 0) {
    frames_.assign(1, {frame, frameSize});
    RunCycles(cycles);
  }

  void Run(int cycles, const std::vector<std::vector<uint8_t>>& frames) {
    frames_.clear();
    for (const auto& frame : frames) {
      frames_.emplace_back(frame.data(), frame.size());
    }
    RunCycles(cycles);
  }

  corvane_context* handle = nullptr;

 private:
  using Frame = std::pair<const uint8_t*, size_t>;

  static int Tap(void*, uint32_t, const uint8_t*, size_t) { return 0; }
  void RunCycles(int cycles) {
    stopsLeft_ = cycles;
    next_ = 0;
    corvane_run(handle, &Stop, this);
  }

  static int Input(void* user, uint32_t, const uint8_t** data, size_t* size) {
    auto& runner = *static_cast<Runner*>(user);
    std::tie(*data, *size) = runner.frames_.empty() ? Frame{} : runner.frames_[runner.next_++ % runner.frames_.size()];
    return CORVANE_CONTINUE;
  }
  static int Stop(void* user) { return static_cast<Runner*>(user)->stopsLeft_-- <= 0 ? 1 : 0; }

  int stopsLeft_ = 0;
  std::vector<Frame> frames_;
  size_t next_ = 0;
};

}  // namespace Halvex::Fuzz
