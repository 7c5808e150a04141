/*
 * Adds a configured geometry to one frame and copies the others byte for byte. SetParameters
 * collects the values and marks the node configured once all three arrive together; until then
 * Process throws. With apply set, the next frame goes through RebuildFirstFrame, and done_ then
 * turns the node into a plain copy. While apply is off done_ stays false, so switching it on later
 * rebuilds the frame that follows.
 */
#include "Nodes/FrameConfigurator/FrameConfigurator.h"

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kApplyFrameConfigKey = 0xf64301fc;
constexpr uint32_t kRangeBinsKey = 0x0cf899b4;
// RangeOffset and BinLength share their keys with the geometry's state changes.

// I and Q values of `bins` bins; a count the data list cannot hold (a
// negative one included) throws the list's out-of-capacity error.
std::size_t ValueCount(int32_t bins) {
  // The sign is tested before the cast, which would turn a negative count into a huge one. 300
  // bins give 600 values and just fit.
  if (bins < 0 || 2 * static_cast<std::size_t>(bins) > FrameConfigurator::kMaxValues) {
    throw FixedListOverflow();
  }
  return 2 * static_cast<std::size_t>(bins);
}

}  // namespace

void FrameConfigurator::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                      gsl::span<const ParameterSection> sections) {
  const auto section = ParameterHelper::OwnOrMessageSection(parameters, sections);
  if (!section) {
    return;
  }
  ParameterHelper::ReadScalar(section[kApplyFrameConfigKey], apply_);
  // Works on a copy: values missing from this call keep their earlier setting, and a throw below
  // leaves configuration_ untouched.
  frameConfig next = configuration_;
  const bool bins = ParameterHelper::ReadScalar(section[kRangeBinsKey], next.numberOfBins);
  const bool offset = ParameterHelper::ReadScalar(section[kRangeOffsetKey], next.rangeOffset);
  const bool length = ParameterHelper::ReadScalar(section[kBinLengthKey], next.binLength);
  if (bins && offset && length) {
    // A bin count the list cannot hold leaves the geometry as it was.
    data_.resize(ValueCount(next.numberOfBins), 0.0f);
    configured_ = true;
  }
  // Partial calls are stored too. Their bin count is not checked here, but when the first frame is
  // rebuilt.
  configuration_ = next;
}

ProcessResult FrameConfigurator::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                         SignalFrameIndex output) {
  SignalFrame& input = frames[inputs[0]];
  if (!done_) {
    // Tested before apply_, so even a node that would only forward needs a complete geometry.
    if (!configured_) {
      throw FlowConfigurationError(
          "FrameConfigurator: Incomplete configuration. RangeBins, RangeOffset and BinLength must all be set.");
    }
    if (apply_) {
      RebuildFirstFrame(ReadSignalFrame(input), frames[output]);
      // Set after the rebuild: if that throws, the next frame is tried instead.
      done_ = true;
      return ProcessResult::Continue;
    }
  }
  frames[output].CopyFrom(input.GetBuffer());
  return ProcessResult::Continue;
}

void FrameConfigurator::RebuildFirstFrame(const Serialization::SignalFrame* input, SignalFrame& output) {
  // Checked again because a later call may have changed the bin count alone.
  const std::size_t count = ValueCount(configuration_.numberOfBins);
  const auto [shape, data] = GetSignalHelper<float>(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
  const auto values = VectorSpan(data);
  // With 0 bins the count can't reveal an empty slot, and input is dereferenced below.
  if (input == nullptr || values.size() < count) {
    throw FlowProcessError(
        "FrameConfigurator expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 holding "
        "2 x RangeBins values");
  }
  data_.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // A FlatBuffers child must be finished before the table that refers to it is started.
    const auto stateChanges = createStateChanges(fbb, configuration_);
    return BuildSignalFrame(fbb, {2, configuration_.numberOfBins}, input->counter(), input->timestamp(),
                            SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32, data_, stateChanges);
  });
}

// Both names create the same class.
CORVANE_REGISTER_NODE(FrameConfigurator, "frameConfigurator");
CORVANE_REGISTER_NODE(FrameConfigurator, "identity");

}  // namespace Halvex::Corvane
