#pragma once
// Frame timestamps: UTC milliseconds since 1970-01-01.
#include <chrono>
#include <cstdint>

namespace Halvex::Corvane {

inline uint64_t MillisecondsSinceEpoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace Halvex::Corvane
