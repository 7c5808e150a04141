/*
 * Compares the distance between successive frame counters with the distance before it and copies
 * accepted frames to the output. Process hands the counter to Check, which keeps the previous
 * counter, the learnt step and its state between calls, so frames must arrive in stream order.
 * Check logs a break itself; Process turns it into an exception only when the flag read by
 * SetParameters is set, and then before the copy.
 */
#include "Nodes/CheckSequenceNumber/CheckSequenceNumber.h"

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kFailOnFrameDropKey = 0x5f139013;

}  // namespace

void CheckSequenceNumber::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                        gsl::span<const ParameterSection> sections) {
  // Later sections override earlier ones.
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    ParameterHelper::ReadScalar(section[kFailOnFrameDropKey], failOnDrop_);
  }
}

ProcessResult CheckSequenceNumber::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                           SignalFrameIndex output) {
  const auto* frame = inputs.size() == 1 ? ReadSignalFrame(frames[inputs[0]]) : nullptr;
  if (frame == nullptr) {
    throw FlowProcessError("CheckSequenceNumber node needs exactly one signal frame.");
  }
  // Check stands first so that it logs and updates its state even when drops are tolerated.
  if (Check(frame->counter()) && failOnDrop_) {
    throw FlowProcessError("CheckSequenceNumber node detected frame drops");
  }
  frames[output].CopyFrom(frames[inputs[0]].GetBuffer());
  return ProcessResult::Continue;
}

bool CheckSequenceNumber::Check(uint32_t sequence) {
  switch (state_) {
    case State::NoFrame:
      previous_ = sequence;
      state_ = State::OneFrame;
      return false;
    case State::OneFrame:
    case State::StepKnown:
      break;
  }
  if (sequence < previous_) {
    CORVANE_LOG(LogLevel::Warning) << "Sequence number " << sequence << " was lower than previous " << previous_;
    // State and step stay as they were: 5, 3, 4 learns step 1 at 4, as no step was known yet.
    previous_ = sequence;
    return true;
  }
  const uint32_t difference = sequence - previous_;
  previous_ = sequence;
  if (state_ == State::OneFrame) {
    step_ = difference;
    state_ = State::StepKnown;
    return false;
  }
  if (difference == step_) {
    return false;
  }
  CORVANE_LOG(LogLevel::Warning) << "Sequence number diff " << difference << " was different from previous diff "
                                 << step_ << " on sequence number " << sequence;
  // The new distance becomes the expected one, so 10, 12, 14, 17, 19 warns at 17 and again at 19.
  step_ = difference;
  return true;
}

CORVANE_REGISTER_NODE(CheckSequenceNumber, "checkSequenceNumber");

}  // namespace Halvex::Corvane
