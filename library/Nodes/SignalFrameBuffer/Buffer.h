#pragma once
// The buffering policies of the signal frame buffer: keep the last N frames
// and stay enabled for M frames (BufferFrames), or keep the frames of the
// last T seconds and stay enabled for S seconds (BufferTime).
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Core/ParameterHelper.h"

namespace Halvex::Corvane::SignalFrameBuffering {

class Buffer {
 public:
  virtual ~Buffer() = default;

  // The policy the section configures. A section with neither kind of key
  // (or no section) and one with both kinds throw FlowProcessError; a
  // negative frame count or time throws FlowConfigurationError. A section
  // holding the enabling key starts the buffer enabled.
  static std::unique_ptr<Buffer> Create(ParameterHelper::SectionRef section);

  // Takes the enabling key of this policy from an enabling message; false,
  // changing nothing, when the section does not hold it.
  virtual bool Enable(ParameterHelper::SectionRef section) = 0;
  // Stores a frame as the newest and drops what the policy no longer keeps.
  virtual void Push(std::vector<uint8_t> frame, uint64_t timestamp) = 0;
  // Whether the enabled period goes on for the frame of `timestamp`.
  virtual bool KeepEnabled(uint64_t& reference, bool& referenceSet, uint64_t timestamp) = 0;

  // Whole size-prefixed frames; the newest at the front.
  std::deque<std::vector<uint8_t>> frames;
  // Frames kept, or milliseconds kept.
  uint64_t limit = 0;
  // Frames still to pass, or the length of the enabled period in milliseconds.
  uint64_t remaining = 0;
  bool enabled = false;
};

class BufferFrames : public Buffer {
 public:
  bool Enable(ParameterHelper::SectionRef section) override;
  void Push(std::vector<uint8_t> frame, uint64_t timestamp) override;
  bool KeepEnabled(uint64_t& reference, bool& referenceSet, uint64_t timestamp) override;
};

class BufferTime : public Buffer {
 public:
  bool Enable(ParameterHelper::SectionRef section) override;
  void Push(std::vector<uint8_t> frame, uint64_t timestamp) override;
  bool KeepEnabled(uint64_t& reference, bool& referenceSet, uint64_t timestamp) override;
};

}  // namespace Halvex::Corvane::SignalFrameBuffering
