/*
 * Stacks one baseband frame per beam into a fixed buffer and sends the whole as one frame. Process
 * handles the slots in order: it checks each beam against the learned geometry, then copies it to
 * its place in buffer_, and only after the last beam does createSignalFrameAndSend write the
 * output. The geometry and the slot count are learned together, and later calls must match both. A
 * beam that is refused partway leaves earlier beams in the buffer, but nothing is sent, and the
 * next complete call overwrites them.
 */
#include "Nodes/J9/CombineBeamsIntoMultiple.h"

#include <algorithm>
#include <string>

#include "Core/Errors.h"
#include "Core/FixedList.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/J9/DetectionZoneGeometry.h"
#include "Nodes/J9/J9RfRows.h"

namespace Halvex::Corvane {
namespace {

constexpr const char* kNodeName = "CombineBeamsIntoMultiple";
constexpr const char* kMissingBasebandText =
    "CombineBeamsIntoMultiple expected SIGNAL_SEMANTIC_FRAME / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics";

}  // namespace

void CombineBeamsIntoMultiple::initialise(std::size_t inputs) {
  const std::size_t values = static_cast<std::size_t>(geometry_.numberOfBins) * 2 * inputs;
  if (values > buffer_.capacity()) {
    ThrowPastCapacity(std::string(kNodeName) + " values of " + std::to_string(inputs) + " beams of " +
                          std::to_string(geometry_.numberOfBins) + " bins",
                      values, buffer_.capacity());
  }
  buffer_.assign(values, 0.0f);
  inputs_ = inputs;
  initialised_ = true;
}

ProcessResult CombineBeamsIntoMultiple::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  // The buffer has room for exactly inputs_ beams, so another slot would make the copy below run
  // past its end.
  if (initialised_ && inputs.size() != inputs_) {
    throw FlowProcessError("CombineBeamsIntoMultiple: " + std::to_string(inputs.size()) +
                           " input slots, the buffer holds " + std::to_string(inputs_) + " beams");
  }
  uint32_t counter = 0;
  uint64_t timestamp = 0;
  for (std::size_t b = 0; b < inputs.size(); ++b) {
    const FloatArrayView array = FindFloatArray(FrameSlot(frames, inputs[b]), SIGNAL_SEMANTIC_RADAR_J5,
                                                ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingBasebandText);
    counter = array.frame->counter();
    timestamp = array.frame->timestamp();
    if (array.shape.size() < 2) {
      throw FlowProcessError("CombineBeamsIntoMultiple expected a baseband array of shape [2, range bins]");
    }
    const std::size_t bins = array.shape[1];
    // Slot 0 is visited first, so the geometry comes from it, and the other slots are only
    // compared with it. Break leaves initialised_ false, and the next call tries again.
    if (!initialised_) {
      const auto geometry = ReadDetectionZone(array.frame, kNodeName);
      if (!geometry) {
        return ProcessResult::Break;
      }
      geometry_ = *geometry;
      initialise(inputs.size());
    }
    if (bins != static_cast<std::size_t>(geometry_.numberOfBins)) {
      throw FlowProcessError("CombineBeamsIntoMultiple: beam " + std::to_string(b) + " has " + std::to_string(bins) +
                             " range bins, the geometry " + std::to_string(geometry_.numberOfBins));
    }
    if (array.values.size() < 2 * bins) {
      throw FlowProcessError("CombineBeamsIntoMultiple: beam " + std::to_string(b) + " holds fewer than 2 x " +
                             std::to_string(bins) + " values");
    }
    // Beam b starts at b x 2 x bins, so with 192 bins beam 1 begins at value 384.
    std::copy_n(array.values.begin(), 2 * bins, buffer_.begin() + b * 2 * bins);
  }
  createSignalFrameAndSend(counter, timestamp, FrameSlot(frames, output), inputs.size());
  return ProcessResult::Continue;
}

void CombineBeamsIntoMultiple::createSignalFrameAndSend(uint32_t counter, uint64_t timestamp, SignalFrame& output,
                                                        std::size_t inputs) {
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // stateChangesWritten_ outlives the call because the geometry belongs to the node's first
    // output, not to every frame.
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry_, stateChangesWritten_);
    return BuildSignalFrame(fbb, {inputs, std::size_t{2}, static_cast<std::size_t>(geometry_.numberOfBins)}, counter,
                            timestamp, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32, buffer_, stateChanges);
  });
}

CORVANE_REGISTER_NODE(CombineBeamsIntoMultiple, "CombineBeamsIntoMultiple");

}  // namespace Halvex::Corvane
