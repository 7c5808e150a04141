/*
 * Forms one beam by weighting the active receive rows of a frame and summing them. SetParameters
 * collects the steering tables, the first frame with a geometry turns them into complex weights
 * through initialise, and from then on Process uses only the weights. Each frame is checked
 * against the weights and the geometry before the output is begun, because doProcessing indexes
 * without checks of its own. The table index is transmitter x channels + receive channel
 * throughout, with the channel count of the initialising frame.
 */
#include "Nodes/J9/DigitalBeamformer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/J9/DetectionZoneGeometry.h"
#include "Nodes/J9/J9RfRows.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kNumTxChannelsKey = 0xdfdf7598;
constexpr uint32_t kBeamIndexKey = Fnv1a("BeamIndex");
constexpr uint32_t kSteeringPhaseKey = Fnv1a("SteeringPhase");
constexpr uint32_t kSteeringAmpKey = Fnv1a("SteeringAmp");

constexpr float kRadiansPerDegree = 0.017453292f;

constexpr const char* kNodeName = "DigitalBeamformer";
constexpr const char* kMissingBasebandText =
    "Digitalbeamformer expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics";
constexpr const char* kNoTxMaskText =
    "Digitalbeamformer expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_TX_MASK see Semantics";
constexpr const char* kNoRxMaskText =
    "Digitalbeamformer expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_RX_MASK see Semantics";

// Replaces `table` with a non-empty float array; more values than it can
// hold are refused rather than cut.
void ReadTable(ParameterHelper::ParameterRef parameter, const char* name, DigitalBeamformer::Table& table) {
  const auto values = ParameterHelper::GetArray<float>(parameter);
  // An empty array leaves the table as it was instead of clearing it.
  if (values.empty()) {
    return;
  }
  if (values.size() > table.capacity()) {
    throw FlowConfigurationError(std::string("DigitalBeamformer: ") + name + " holds " + std::to_string(values.size()) +
                                 " values, at most " + std::to_string(table.capacity()) + " fit");
  }
  table.assign(values.begin(), values.end());
}

flatbuffers::Offset<Serialization::SignalArray> Keyed(flatbuffers::FlatBufferBuilder& fbb, uint32_t semantic,
                                                      flatbuffers::Offset<Serialization::VariantArray> value) {
  return Serialization::CreateKeyedTable<Serialization::SignalArray>(fbb, semantic, value);
}

}  // namespace

void DigitalBeamformer::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                      gsl::span<const ParameterSection> sections) {
  // Sections are applied in the order given, so where two of them set the same scalar the later
  // one wins.
  for (const ParameterSection& entry : sections) {
    ReadSection(ParameterHelper::FindSection(parameters, entry.sectionKey));
  }
}

void DigitalBeamformer::ReadSection(ParameterHelper::SectionRef section) {
  // Both scalars are read even after initialisation. A new BeamIndex shows in the next output
  // frame, while a new NumTxChannels can only narrow the accepted transmitters, since no further
  // weights are converted.
  ParameterHelper::ReadScalar(section[kNumTxChannelsKey], numTxChannels_);
  ParameterHelper::ReadScalar(section[kBeamIndexKey], beamIndex_);
  const auto phase = section[kSteeringPhaseKey];
  const auto amplitude = section[kSteeringAmpKey];
  // Returning here keeps both tables as they were, so phases and amplitudes cannot come from
  // different configurations.
  if (initialised_ && (phase || amplitude)) {
    CORVANE_LOG(LogLevel::Warning) << "DigitalBeamformer node " << id
                                   << ": steering is fixed once initialised, new values are ignored";
    return;
  }
  ReadTable(phase, "SteeringPhase", steeringPhase_);
  ReadTable(amplitude, "SteeringAmp", steeringAmp_);
}

void DigitalBeamformer::initialise(int32_t numTx, std::size_t channels) {
  // A negative count becomes zero rows; the conversion to an unsigned size would otherwise turn it
  // into a huge number. With zero rows CheckedTransmitter refuses each frame.
  const std::size_t rows = static_cast<std::size_t>(std::max(numTx, 0));
  const std::size_t needed = rows * channels;
  // Without amplitudes every phase has amplitude 1.
  const std::size_t amplitudes = steeringAmp_.empty() ? steeringPhase_.size() : steeringAmp_.size();
  if (steeringPhase_.size() < needed || amplitudes < needed) {
    throw FlowProcessError("DigitalBeamformer: steering tables hold fewer than NumTxChannels x channels (" +
                           std::to_string(needed) + ") values");
  }
  weightRe_.clear();
  weightIm_.clear();
  // The check above bounds needed by the size of the phase table, which has the same capacity as
  // the weight tables, so the push_backs cannot overflow. A phase of 90 degrees with amplitude 0.5
  // becomes about 0 + 0.5j.
  for (std::size_t i = 0; i < needed; ++i) {
    const float phi = steeringPhase_[i] * kRadiansPerDegree;
    const float a = steeringAmp_.empty() ? 1.0f : steeringAmp_[i];
    weightRe_.push_back(std::cos(phi) * a);
    weightIm_.push_back(std::sin(phi) * a);
  }
  // Rows and width are kept from this moment, because NumTxChannels and the channel count of later
  // frames may differ from what was converted.
  weightRows_ = rows;
  weightWidth_ = channels;
  initialised_ = true;
}

std::size_t DigitalBeamformer::CheckedTransmitter(TxBits tx, RxBits rx, std::size_t frameRows) const {
  // Transmitter 1 is taken when both bits are set; the downconverter chooses the same way, so both
  // nodes index their tables by the same transmitter.
  std::size_t transmitter = 0;
  if (tx[1]) {
    transmitter = 1;
  } else if (!tx[0]) {
    throw FlowProcessError("No active Tx channel in tx_mask in downconverter node");
  }
  // Two limits apply: the NumTxChannels configured now, which may have changed since, and the rows
  // actually converted.
  if (static_cast<int64_t>(transmitter) >= numTxChannels_ || transmitter >= weightRows_) {
    throw FlowProcessError("DigitalBeamformer: Tx channel " + std::to_string(transmitter) +
                           " is beyond NumTxChannels (" + std::to_string(weightRows_) + " converted)");
  }
  // Every row up to the highest active channel must be in the frame and the weights.
  const std::size_t needed = rx[1] ? 2 : (rx[0] ? 1 : 0);
  // Rows are found by channel number and not by counting active ones: a mask with only bit 1 set
  // needs 2 rows, even though row 0 is skipped.
  if (needed > weightWidth_) {
    throw FlowProcessError("DigitalBeamformer: Rx channel " + std::to_string(needed - 1) +
                           " is active, steering built for " + std::to_string(weightWidth_) + " channels");
  }
  if (needed > frameRows) {
    throw FlowProcessError("DigitalBeamformer: Rx channel " + std::to_string(needed - 1) +
                           " is active, the frame holds " + std::to_string(frameRows) + " rows");
  }
  return transmitter;
}

void DigitalBeamformer::doBeamforming(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t n,
                                      float re, float im) {
  for (std::size_t j = 0; j < n; ++j) {
    outI[j] = inI[j] * re - inQ[j] * im + outI[j];
    outQ[j] = inQ[j] * re + inI[j] * im + outQ[j];
  }
}

void DigitalBeamformer::doProcessing(const float* in, float* out, std::size_t tx, RxBits rx, std::size_t n) const {
  // The output arrives uninitialised and doBeamforming only adds to it, so it must start at zero.
  // With no active receive channel these zeros are the result.
  std::fill(out, out + 2 * n, 0.0f);
  // Row r of the frame is Rx channel r, as the downconverter writes it
  // (rows of inactive channels are zero), and takes channel r's weight.
  const std::size_t first = tx * weightWidth_;
  for (std::size_t r = 0; r < rx.size(); ++r) {
    if (rx[r]) {
      const float* channel = in + r * 2 * n;
      doBeamforming(channel, channel + n, out, out + n, n, weightRe_[first + r], weightIm_[first + r]);
    }
  }
}

ProcessResult DigitalBeamformer::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  // Only the first input slot is used; each beamformer node gives one beam.
  const FloatArrayView array = FindFloatArray(FrameSlot(frames, inputs[0]), SIGNAL_SEMANTIC_RADAR_J9,
                                              ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingBasebandText);
  if (array.shape.size() != 3 || array.shape[1] != 2) {
    throw FlowProcessError("DigitalBeamformer expected a baseband array of shape [channels, 2, range bins]");
  }
  const std::size_t channels = array.shape[0];
  const std::size_t bins = array.shape[2];
  const uint32_t txMask = RequireChannelMask(array.frame, ARRAY_SEMANTIC_RADAR_TX_MASK, kNoTxMaskText);
  const uint32_t rxMask = RequireChannelMask(array.frame, ARRAY_SEMANTIC_RADAR_RX_MASK, kNoRxMaskText);
  // The geometry and this frame's channel count are fixed together. Until a frame brings the
  // geometry nothing is stored, so waiting has no effect on a later start.
  if (!initialised_) {
    const auto geometry = ReadDetectionZone(array.frame, kNodeName);
    if (!geometry) {
      return ProcessResult::Break;
    }
    geometry_ = *geometry;
    CORVANE_LOG(LogLevel::Debug3) << "initialising DigitalBeamformer node " << id;
    initialise(numTxChannels_, channels);
  }
  if (bins != static_cast<std::size_t>(geometry_.numberOfBins)) {
    throw FlowProcessError("DigitalBeamformer: frame of " + std::to_string(bins) + " range bins, the geometry has " +
                           std::to_string(geometry_.numberOfBins));
  }
  // Only bits 0 and 1 select channels; the output frame carries both masks in full, as they came.
  const RxBits rx(rxMask & 3u);
  // Checked before WriteSignalFrame, so that a refused frame does not start an output.
  const std::size_t tx = CheckedTransmitter(TxBits(txMask & 3u), rx, channels);
  const Serialization::SignalFrame& input = *array.frame;
  WriteSignalFrame(FrameSlot(frames, output), [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry_, stateChangesWritten_);
    // Filled before anything else goes into the builder, which may move it.
    float* out = nullptr;
    // Creating the vector in the builder lets the beam be computed in its final place, without a
    // buffer in the node and a copy.
    const auto data = fbb.CreateUninitializedVector<float>(2 * bins, &out);
    doProcessing(array.values.data(), out, tx, rx, bins);
    const auto baseband =
        detail::MakeVariantArray(fbb, Serialization::DataType::Float32, detail::WriteShape(fbb, {2, bins}),
                                 Serialization::VariantArray::VT_FLOAT_DATA, data.o);
    const uint32_t txValues[] = {txMask};
    const uint32_t rxValues[] = {rxMask};
    const int32_t beamValues[] = {beamIndex_};
    KeyedOffset<Serialization::SignalArray> arrays[] = {
        {ARRAY_SEMANTIC_BBIQ_FLOAT32, Keyed(fbb, ARRAY_SEMANTIC_BBIQ_FLOAT32, baseband)},
        {ARRAY_SEMANTIC_RADAR_TX_MASK, Keyed(fbb, ARRAY_SEMANTIC_RADAR_TX_MASK, BuildVariantArray(fbb, {1}, txValues))},
        {ARRAY_SEMANTIC_RADAR_RX_MASK, Keyed(fbb, ARRAY_SEMANTIC_RADAR_RX_MASK, BuildVariantArray(fbb, {1}, rxValues))},
        {ARRAY_SEMANTIC_BEAMINDEX, Keyed(fbb, ARRAY_SEMANTIC_BEAMINDEX, BuildVariantArray(fbb, {1}, beamValues))},
    };
    // The input was a J9 signal of several channels; a single beam has the J5 layout, which is
    // what CombineBeamsIntoMultiple looks for.
    KeyedOffset<Serialization::Signal> signals[] = {
        {SIGNAL_SEMANTIC_RADAR_J5, detail::MakeSignal(fbb, SIGNAL_SEMANTIC_RADAR_J5, arrays)}};
    // Counter and timestamp are the input's, so the beam can still be matched to its source frame.
    return detail::MakeSignalFrame(fbb, input.counter(), input.timestamp(), stateChanges, signals);
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(DigitalBeamformer, "DigitalBeamformer");

}  // namespace Halvex::Corvane
