/*
 * Implements the two buffering policies, by frame count and by time span, and picks one from the
 * keys a section holds. Push adds at the front of the shared deque and trims at the back, so the
 * back is the oldest frame. KeepEnabled is asked once the buffer is enabled and decides whether
 * that period goes on, by counting down or by comparing timestamps.
 */
#include "Nodes/SignalFrameBuffer/Buffer.h"

#include <cmath>
#include <limits>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane::SignalFrameBuffering {
namespace {

constexpr uint32_t kBufferSizeFramesKey = 0x567cbf88;
constexpr uint32_t kEnableForFramesKey = 0xe0fd276f;
constexpr uint32_t kBufferSizeTimeKey = 0xce980e3b;
constexpr uint32_t kEnableForTimeKey = 0x4781bd04;

// Seconds as whole milliseconds (float32 product, truncated). A negative or
// unbounded time has no millisecond count and is refused.
bool ReadMilliseconds(ParameterHelper::ParameterRef parameter, uint64_t& milliseconds) {
  const auto seconds = ParameterHelper::GetScalar<float>(parameter);
  if (!seconds) {
    return false;
  }
  const float product = *seconds * 1000.0f;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. The
  // upper bound is 2^64, beyond which the cast below would be undefined. For example, 0.0015 s
  // gives 1.5 and is stored as 1 ms.
  if (!(product >= 0.0f && product < 18446744073709551616.0f)) {
    throw FlowConfigurationError("SignalFrameBuffer times must be finite and not negative");
  }
  milliseconds = static_cast<uint64_t>(product);
  return true;
}

uint64_t StoredTimestamp(const std::vector<uint8_t>& frame) {
  const auto* table = ReadSignalFrame(frame);
  return table != nullptr ? table->timestamp() : 0;
}

}  // namespace

std::unique_ptr<Buffer> Buffer::Create(ParameterHelper::SectionRef section) {
  std::unique_ptr<Buffer> buffer;
  uint64_t size = 0;
  uint64_t enableFor = 0;
  const bool sizeFrames = section[kBufferSizeFramesKey].TryGet(size);
  const bool enableFrames = section[kEnableForFramesKey].TryGet(enableFor);
  if (sizeFrames || enableFrames) {
    buffer = std::make_unique<BufferFrames>();
    buffer->limit = size;
    buffer->remaining = enableFor;
    buffer->enabled = enableFrames;
  }
  // Cleared so that values read for the frame policy cannot carry over into the time policy.
  size = 0;
  enableFor = 0;
  const bool sizeTime = ReadMilliseconds(section[kBufferSizeTimeKey], size);
  const bool enableTime = ReadMilliseconds(section[kEnableForTimeKey], enableFor);
  if (sizeTime || enableTime) {
    if (buffer != nullptr) {
      throw FlowProcessError("Cannot mix Frames and Time settings in SignalFrameBuffer");
    }
    buffer = std::make_unique<BufferTime>();
    buffer->limit = size;
    buffer->remaining = enableFor;
    buffer->enabled = enableTime;
  }
  if (buffer == nullptr) {
    throw FlowProcessError("Must configure SignalFrameBuffer for Frames or Time");
  }
  return buffer;
}

bool BufferFrames::Enable(ParameterHelper::SectionRef section) {
  if (!section[kEnableForFramesKey].TryGet(remaining)) {
    return false;
  }
  enabled = true;
  return true;
}

void BufferFrames::Push(std::vector<uint8_t> frame, uint64_t) {
  // A limit of 0 still keeps the newest frame.
  while (!frames.empty() && frames.size() >= limit) {
    frames.pop_back();
  }
  frames.push_front(std::move(frame));
}

bool BufferFrames::KeepEnabled(uint64_t&, bool&, uint64_t) {
  // With remaining at 2, two calls return true and the third returns false.
  if (remaining == 0) {
    return false;
  }
  --remaining;
  return true;
}

bool BufferTime::Enable(ParameterHelper::SectionRef section) {
  if (!ReadMilliseconds(section[kEnableForTimeKey], remaining)) {
    return false;
  }
  enabled = true;
  return true;
}

void BufferTime::Push(std::vector<uint8_t> frame, uint64_t timestamp) {
  frames.push_front(std::move(frame));
  // While enabled, nothing is dropped by age, so frames waiting to be replayed stay.
  if (enabled) {
    return;
  }
  // With a limit of 1000 and a new frame at 5000, a stored frame at 4000 goes and one at 4001
  // stays. A limit of 0 drops even the frame just added.
  while (!frames.empty() && timestamp - StoredTimestamp(frames.back()) >= limit) {
    frames.pop_back();
  }
}

bool BufferTime::KeepEnabled(uint64_t& reference, bool& referenceSet, uint64_t timestamp) {
  // The first check after a replay only starts the reference; the next frame sets it.
  if (!referenceSet) {
    referenceSet = true;
    reference = 0;
    return true;
  }
  uint64_t elapsed = 0;
  // Zero marks a reference not yet taken. With remaining at 100 and calls at 1000, 1050, 1149 and
  // 1150, the reference becomes 1050, and the elapsed times 0 and 99 pass while 100 ends the
  // period.
  if (reference == 0) {
    CORVANE_LOG(LogLevel::Debug2) << "Setting reference timestamp to " << timestamp;
    reference = timestamp;
  } else {
    elapsed = timestamp - reference;
  }
  CORVANE_LOG(LogLevel::Debug2) << "Time passed: " << elapsed << " ms";
  return elapsed < remaining;
}

}  // namespace Halvex::Corvane::SignalFrameBuffering
