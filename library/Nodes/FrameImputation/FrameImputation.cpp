/*
 * Checks each incoming baseband frame for tearing and first-cell overflow, patches it in its input
 * slot and copies the result to the output. Parameters must be set before BuildUp, which refuses
 * an enabled node whose thresholds or start number are still at their unset values. For each
 * frame, Process calls Repair, which first loads the geometry members that the three repair steps
 * share. The last good frame and the count of frames seen carry over from one frame to the next.
 */
#include "Nodes/FrameImputation/FrameImputation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kEnableKey = 0x8614a9ee;
constexpr uint32_t kLogRepairsKey = 0x3e81bc1e;
constexpr uint32_t kStartAtUpdateNumberKey = 0xb3caf542;
constexpr uint32_t kGarbageThresholdKey = 0x51a4ad8f;
constexpr uint32_t kZeroDataThresholdKey = 0x2c98fd26;

}  // namespace

void FrameImputation::BuildUp() {
  // A disabled node needs no thresholds, because Process then skips Repair altogether.
  if (!enabled_) {
    return;
  }
  // Only -1 counts as unset. Another negative start number is accepted and acts like 0, since the
  // frame count is never below it.
  if (startAt_ == -1) {
    throw FlowConfigurationError("FrameImputation: StartAtUpdateNumber not set");
  }
  if (garbageThreshold_ == -1.0f) {
    throw FlowConfigurationError("FrameImputation: GarbageThreshold not set");
  }
  if (zeroThreshold_ == -1.0f) {
    throw FlowConfigurationError("FrameImputation: ZeroDataThreshold not set");
  }
  CORVANE_LOG(LogLevel::Warning) << "Frame imputations enabled.";
}

void FrameImputation::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                    gsl::span<const ParameterSection> sections) {
  // Sections are applied in list order, so a later one overrides an earlier one; a key that a
  // section lacks leaves the value as it was.
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    ParameterHelper::ReadScalar(section[kEnableKey], enabled_);
    ParameterHelper::ReadScalar(section[kLogRepairsKey], logRepairs_);
    ParameterHelper::ReadScalar(section[kStartAtUpdateNumberKey], startAt_);
    ParameterHelper::ReadScalar(section[kGarbageThresholdKey], garbageThreshold_);
    ParameterHelper::ReadScalar(section[kZeroDataThresholdKey], zeroThreshold_);
  }
}

ProcessResult FrameImputation::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                       SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = frames[inputs[0]];
  if (enabled_) {
    Repair(input);
  }
  frames[output].CopyFrom(input.GetBuffer());
  return ProcessResult::Continue;
}

void FrameImputation::Repair(SignalFrame& input) {
  const auto* frame = ReadSignalFrame(input);
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
  // The null checks must come first, as the size test reads both. The product is formed in 64
  // bits, and a vector shorter than its shape is refused because the repairs index by rows and
  // columns. The frame itself is read only after this check.
  if (shape == nullptr || data == nullptr || shape->size() < 2 ||
      data->size() < uint64_t{shape->Get(0)} * shape->Get(1)) {
    throw FlowProcessError("FrameImputation expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32");
  }
  counter_ = static_cast<int32_t>(frame->counter());
  timestamp_ = frame->timestamp();
  rows_ = shape->Get(0);
  columns_ = shape->Get(1);
  valueCount_ = rows_ * columns_;
  // The repairs go into the slot's own buffer, so that every reader of the
  // slot after this node sees the repaired values.
  auto* values = const_cast<float*>(data->data());
  // The order matters: tearing is judged on the values as received, and the overflow repair runs
  // before imputeDiff so that a frame kept as good already contains the repaired first cell.
  const bool torn = isTorn(values);
  imputeOverflowInFirstCell(values);
  if (imputeDiff(values, torn)) {
    lastGoodFrame_.assign(values, values + valueCount_);
  }
  // Counting after the repair means the first frame is judged with a count of 0. The count stops
  // at its maximum instead of overflowing, which keeps the start condition met on long runs.
  if (framesSeen_ < std::numeric_limits<int32_t>::max()) {
    ++framesSeen_;
  }
}

bool FrameImputation::isTorn(const float* values) const {
  if (columns_ == 0) {
    return false;
  }
  // The last value of each row, first row first.
  for (uint64_t i = columns_ - 1; i < valueCount_; i += columns_) {
    // One near-zero row end is enough. For a [2, 100] frame the values tested are 99 and 199.
    if (std::fabs(values[i]) < zeroThreshold_) {
      CORVANE_LOG(LogLevel::Info) << "  " << counter_ << ", " << timestamp_ << ": Tearing";
      return true;
    }
  }
  return false;
}

void FrameImputation::imputeOverflowInFirstCell(float* values) {
  // The replacement is the following value of each row; a frame of one
  // column has none.
  if (rows_ == 0 || valueCount_ < 2 * rows_) {
    return;
  }
  // The comparison is strict and signed: a value equal to the threshold, a large negative value or
  // a NaN does not trigger the repair.
  const bool overflow =
      std::any_of(values, values + rows_, [this](float value) { return value > garbageThreshold_; });
  if (!overflow) {
    return;
  }
  for (uint64_t j = 0; j < rows_; ++j) {
    values[j] = values[rows_ + j];
  }
  if (logRepairs_) {
    CORVANE_LOG(LogLevel::Info) << "  " << counter_ << ", " << timestamp_ << ": Repaired overflow";
  }
}

bool FrameImputation::imputeDiff(float* values, bool torn) {
  // Before the start number even a torn frame counts as good and is stored by the caller, so it
  // can later serve as the replacement.
  if (!torn || framesSeen_ < startAt_) {
    return true;
  }
  if (lastGoodFrame_.empty()) {
    CORVANE_LOG(LogLevel::Warning) << "  " << counter_ << ", " << timestamp_ << ": Could NOT repair frame";
    return false;
  }
  // The stored frame may differ in size from the current one; the smaller count keeps the copy
  // inside both buffers.
  const auto count = std::min<uint64_t>(lastGoodFrame_.size(), valueCount_);
  std::copy(lastGoodFrame_.begin(), lastGoodFrame_.begin() + static_cast<std::ptrdiff_t>(count), values);
  if (logRepairs_) {
    CORVANE_LOG(LogLevel::Info) << "  " << counter_ << ", " << timestamp_ << ": Repaired frame";
  }
  return false;
}

CORVANE_REGISTER_NODE(FrameImputation, "FrameImputation");

}  // namespace Halvex::Corvane
