/*
 * Collects a state and a class from two input frames and decides whether the class overrules the
 * state. Process looks for both records in each input, then acts on what it found: both give a
 * three-value record, a state alone is passed on, and anything else yields no output. Nothing is
 * carried from one call to the next except the parameters and the message builder.
 */
#include "Nodes/ML/StateMachineOverride.h"

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/ML/MLParameters.h"

namespace Halvex::Corvane {
namespace {

using namespace ParameterHelper;

constexpr uint32_t kNoPresence = 2;

bool IsPresence(uint32_t state) { return state == 3 || state == 4; }

}  // namespace

void StateMachineOverride::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                         gsl::span<const ParameterSection> sections) {
  const SectionRef section = OwnSection(parameters, sections);
  if (!section) {
    return;
  }
  ReadArrayParameter<int32_t>(section[MLIds::kOverrideClassesKey], 2, overrideClasses_);
  ReadArrayParameter<int32_t>(section[MLIds::kClassLimitsKey], 2, classLimits_);
  MLParameters::ReadSemantic(section[MLIds::kStateSignalKey], stateSignal_);
  MLParameters::ReadSemantic(section[MLIds::kStateArrayKey], stateArray_);
  MLParameters::ReadSemantic(section[MLIds::kClassSignalKey], classSignal_);
  MLParameters::ReadSemantic(section[MLIds::kClassArrayKey], classArray_);
  MLParameters::ReadSemantic(section[MLIds::kOverrideSignalKey], outputSignal_);
  MLParameters::ReadSemantic(section[MLIds::kOverrideArrayKey], outputArray_);
}

void StateMachineOverride::BuildUp() { CORVANE_LOG(LogLevel::Debug) << "StateMachineOverride build up!"; }

void StateMachineOverride::TearDown() { CORVANE_LOG(LogLevel::Debug) << "StateMachineOverride TearDown!"; }

void StateMachineOverride::PublishOverrideState(int32_t state) {
  const uint16_t one[] = {1};
  const int32_t value[] = {state};
  PublishNodeMessage(*this, messageBuilder_, MLIds::kOverrideStateUpdate, MLIds::kOverrideStateSection,
                     ParameterEntryInput<int32_t>{MLIds::kOverrideStateKey, value, one});
}

ProcessResult StateMachineOverride::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                            SignalFrameIndex output) {
  if (inputs.size() != 2) {
    throw FlowProcessError("StateMachineOverride node accepts only two inputs");
  }
  // These starting values are placeholders: stateIn is used only once stateFrame is set, and
  // classValue only once haveClass is true.
  uint32_t stateIn = 5;
  int32_t classValue = -1;
  const Serialization::SignalFrame* stateFrame = nullptr;
  uint32_t stateInput = 0;
  bool haveClass = false;
  // Each input is searched for both records, so their order does not matter and one frame may
  // supply both. If both inputs carry a state, the later one wins, along with its frame and index.
  for (const uint32_t index : inputs) {
    const Serialization::SignalFrame* frame = ReadSignalFrame(frames[index]);
    const auto states = VectorSpan(GetSignalHelper<uint32_t>(frame, stateSignal_, stateArray_).second);
    if (!states.empty()) {
      // The state is the second entry, so a shorter array cannot be read.
      if (states.size() < 2) {
        throw FlowProcessError("StateMachineOverride: the state array holds fewer than 2 values");
      }
      stateIn = states[1];
      stateFrame = frame;
      stateInput = index;
    }
    const auto classes = VectorSpan(GetSignalHelper<int32_t>(frame, classSignal_, classArray_).second);
    if (!classes.empty()) {
      classValue = classes[0];
      haveClass = true;
    }
  }
  if (stateFrame != nullptr && haveClass) {
    uint32_t stateOut = stateIn;
    // With override classes 1 and 2, state 4 and class 2 give the record {4, 2, 2} and a message.
    // State 1 with class 2 gives {1, 2, 1} and no message.
    if ((classValue == overrideClasses_[0] || classValue == overrideClasses_[1]) && IsPresence(stateIn)) {
      stateOut = kNoPresence;
      // Sent for each overriding frame pair, not just when the override begins.
      PublishOverrideState(static_cast<int32_t>(kNoPresence));
    }
    const int32_t record[3] = {static_cast<int32_t>(stateIn), classValue, static_cast<int32_t>(stateOut)};
    WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
      return BuildSignalFrameMultiArray<int32_t>(fbb, stateFrame->counter(), stateFrame->timestamp(), 0,
                                                 outputSignal_, outputArray_, {3}, record);
    });
    return ProcessResult::Continue;
  }
  if (stateFrame != nullptr) {
    // Without a class the state frame is copied whole, so the output then has the input's layout
    // and semantics instead of the three-value record.
    frames[output].CopyFrom(frames[stateInput].GetBuffer());
    return ProcessResult::Continue;
  }
  if (haveClass) {
    CORVANE_LOG(LogLevel::Debug) << "StateMachineOverride node received class " << classValue << " but no QuiralState";
  } else {
    CORVANE_LOG(LogLevel::Debug) << "StateMachineOverride node received nothing!";
  }
  // The output slot has not been written on this path.
  return ProcessResult::Break;
}

CORVANE_REGISTER_NODE(StateMachineOverride, "statemachineOverride");

}  // namespace Halvex::Corvane
