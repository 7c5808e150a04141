/*
 * Produces synthetic signal frames whose contents are computed from a running counter, so a reader
 * can predict them. SetParameters stores the settings and, if state changes are on, serializes one
 * into a buffer that Process then embeds in each frame. Process picks the value formula by data
 * type, writes the output frame and advances the counter. New parameters do not reset the counter,
 * so numbering continues across a reconfiguration.
 */
#include "Nodes/Generator/Generator.h"


#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Core/WallClock.h"

namespace Halvex::Corvane {

CORVANE_REGISTER_NODE(Generator, "generator");

namespace {

using namespace literals;
using Serialization::DataType;

constexpr uint32_t kGeneratorSection = "Generator"_id;
constexpr uint32_t kDataTypeKey = "DataType"_id;
constexpr uint32_t kStateChangesKey = "StateChanges"_id;
constexpr uint32_t kStateChangeValueKey = "StateChangeValue"_id;
constexpr uint32_t kMaxFrameCountKey = "MaxFrameCount"_id;

constexpr uint32_t kGeneratedSignal = "generated"_id;
constexpr uint32_t kFloatArray = "float"_id;
constexpr uint32_t kIntArray = "int"_id;
constexpr uint32_t kBoolArray = "bool"_id;
constexpr uint32_t kStateChangeSection = "ParameterSection"_id;
constexpr uint32_t kStateChangeParameter = "Parameter"_id;

// One entry per element of the 4 by 2 bool frame: i runs from 0 to 7 and indexes it directly, so
// shape and table must change together.
constexpr uint8_t kBoolPattern[] = {0, 1, 0, 1, 1, 0, 1, 0};

// A size-prefixed ParameterSet of one UInt32 parameter, the state change of every frame.
void BuildStateChange(flatbuffers::FlatBufferBuilder& nested, int32_t value) {
  // The builder is a member that is used again on each SetParameters call; a finished
  // FlatBufferBuilder accepts new content only after Clear.
  nested.Clear();
  const auto parameter = Serialization::CreateKeyedTable<Serialization::Parameter>(
      nested, kStateChangeParameter, Serialization::CreateUInt32Scalar(nested, static_cast<uint32_t>(value)));
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      nested, kStateChangeSection, nested.CreateVector(&parameter, 1));
  Serialization::FinishSizePrefixed(nested, Serialization::CreateParameterSet(nested, nested.CreateVector(&section, 1), 0));
}

}  // namespace

void Generator::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                              gsl::span<const ParameterSection>) {
  // The node's section has a fixed name, whatever section list the flow gives.
  const auto section = ParameterHelper::FindSection(parameters, kGeneratorSection);
  // The match is case-sensitive, and a string that is none of the three, such as "Float", leaves
  // the earlier type in force.
  const auto type = ParameterHelper::GetString(section[kDataTypeKey], "");
  if (type == "bool") {
    dataType = DataType::Bool;
  } else if (type == "int") {
    dataType = DataType::Int32;
  } else if (type == "float") {
    dataType = DataType::Float32;
  }
  ParameterHelper::ReadScalar(section[kStateChangesKey], stateChanges);
  ParameterHelper::ReadScalar(section[kStateChangeValueKey], stateChangeValue);
  ParameterHelper::ReadScalar(section[kMaxFrameCountKey], maxFrameCount);
  // Built once here rather than for every frame: its value only changes with the parameters.
  if (stateChanges) {
    BuildStateChange(stateChange, stateChangeValue);
  }
}

ProcessResult Generator::Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) {
  // The number of this frame is kept, as the return value is decided after the counter has moved
  // on.
  const uint32_t frameCounter = counter;
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto changes = stateChanges ? NestStateChanges(fbb, {stateChange.GetBufferPointer(), stateChange.GetSize()},
                                                         stateChange.GetBufferMinAlignment())
                                      : StateChangesOffset();
    const uint64_t timestamp = MillisecondsSinceEpoch();
    switch (dataType) {
      case DataType::Bool:
        return GenerateSignalFrame(fbb, {4, 2}, frameCounter, timestamp, kGeneratedSignal, kBoolArray,
                                   [](uint64_t i) { return kBoolPattern[i]; }, changes);
      case DataType::Int32:
        // The sum is formed in unsigned arithmetic, which wraps instead of overflowing. Frame 3
        // holds 300 to 319.
        return GenerateSignalFrame(
            fbb, {10, 2}, frameCounter, timestamp, kGeneratedSignal, kIntArray,
            [frameCounter](uint64_t i) { return static_cast<int32_t>(frameCounter * 100u + static_cast<uint32_t>(i)); },
            changes);
      default:
        // Frame 5 holds 0.05 to 0.24 in steps of 0.01.
        return GenerateSignalFrame(
            fbb, {10, 2}, frameCounter, timestamp, kGeneratedSignal, kFloatArray,
            [frameCounter](uint64_t i) { return static_cast<float>(frameCounter + i) * 0.01F; }, changes);
    }
  });
  ++counter;
  // The frame that reports the end is itself written: a limit of 3 gives Continue for frames 0 to
  // 2 and EndOfData with frame 3. The cast turns -1 into 4294967295.
  return frameCounter >= static_cast<uint32_t>(maxFrameCount) ? ProcessResult::EndOfData : ProcessResult::Continue;
}

}  // namespace Halvex::Corvane
