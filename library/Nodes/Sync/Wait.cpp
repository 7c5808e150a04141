/*
 * Delays the flow by sleeping in Process and then returns a configured result. SetParameters can
 * be called repeatedly: settings that are absent keep their earlier values, starting from Break
 * and 1000 ms. The input frame, if there is one, is copied before the sleep and also when the
 * result is Break.
 */
#include "Nodes/Sync/Wait.h"

#include <chrono>
#include <string>
#include <thread>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kModeKey = 0x534e7732;
constexpr uint32_t kWaitMSKey = 0xfb34522c;

}  // namespace

void Wait::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                         gsl::span<const ParameterSection> sections) {
  const auto section = ParameterHelper::OwnSection(parameters, sections);
  // A missing or empty mode keeps the one set before.
  const std::string mode = ParameterHelper::GetString(section[kModeKey], "");
  // The comparison is case-sensitive. The mode is stored before the wait is checked, so it stays
  // changed even if WaitMS is then refused.
  if (mode == "Continue") {
    result_ = ProcessResult::Continue;
  } else if (mode == "Break") {
    result_ = ProcessResult::Break;
  } else if (!mode.empty()) {
    throw FlowConfigurationError("Unrecognized mode. Should be Continue or Break.");
  }
  int32_t milliseconds = 0;
  if (ParameterHelper::ReadScalar(section[kWaitMSKey], milliseconds)) {
    // Checked while still signed: -5 converted to uint32_t would become a wait of 4294967291 ms.
    if (milliseconds <= 0) {
      throw FlowConfigurationError("WaitMS must be positive.");
    }
    waitMilliseconds_ = static_cast<uint32_t>(milliseconds);
  }
}

ProcessResult Wait::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.size() > 1) {
    throw FlowProcessError("Wait needs zero or one input(s).");
  }
  if (inputs.size() == 1) {
    // With no input the output slot is not written at all.
    frames[output].CopyFrom(frames[inputs[0]].GetBuffer());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliseconds_));
  return result_;
}

CORVANE_REGISTER_NODE(Wait, "wait");

}  // namespace Halvex::Corvane
