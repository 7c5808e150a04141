/*
 * Runs one nodelet inside the flow, turning each input frame into one sample record and one output
 * frame. SetParameters fills the shared configuration block and this wrapper's own settings;
 * BuildUp checks them, creates the nodelet context and resets the position, and must come before
 * Process. Process handles nested state changes, fills a record in records_, runs the nodelet on
 * it and writes the result. sampleIndex_ holds the position in the frame between calls, and its
 * return to 0 marks the frame end, when whole-frame signals are built from records_.
 */
#include "Nodes/Nodelet/NodeletWrapper.h"

#include <array>
#include <optional>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/Nodelet/DetectorSettings.h"
#include "Nodes/Nodelet/NodeletIds.h"
#include "Nodes/Nodelet/NodeletInput.h"

namespace Halvex::Corvane::Nodelet {

namespace {

// The chip's decimation addresses input bins below 128 only.
constexpr uint8_t kDecimationInputLimit = 128;
constexpr int kFilterTaps = 11;
constexpr int kFilterCentre = 5;
// Nested state changes are copied at the largest alignment a ParameterSet uses.
constexpr std::size_t kStateChangeAlignment = 8;

[[noreturn]] void Refuse(const std::string& message) { throw FlowConfigurationError(message); }

using PresenceRecord = std::array<int32_t, 5>;

// {flag, 0, 0, power, 0}: the detection (or presence) flag and its power.
PresenceRecord PresenceOf(const nodelet_sample_t& record) {
  return {record.detection, 0, 0, static_cast<int32_t>(record.detection_power), 0};
}

}  // namespace

// Both SetParameters and BuildUp come through here, so config_ is set before Process dereferences
// it. The block id is the same for each wrapper, so a write through the returned reference is seen
// by the others.
rw_config_t& NodeletWrapperBase::AcquireBlock() {
  if (services == nullptr) {
    Refuse("NodeletWrapper node needs the flow's shared memory");
  }
  const auto block = services->SharedMemory().Acquire(kConfigBlockId, kConfigBlockSize, kConfigBlockAlignment);
  config_ = reinterpret_cast<rw_config_t*>(block.data());
  rw_config_attach(config_);
  return *config_;
}

void NodeletWrapperBase::SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                                       gsl::span<const ParameterSection> sections) {
  (void)context;
  ReadNodeletParameters(parameters, sections, AcquireBlock(), settings_);
}

// Values the nodelet divides by or indexes with, which the entry points
// cannot refuse themselves.
void NodeletWrapperBase::CheckNeeds(const rw_config_t& block) const {
  // Each test applies only if the description asks for it; a zero stays acceptable for nodelets
  // that do not use the value.
  if ((nodelet_.needs & kNeedsNormFactor) && block.NormFactor == 0) {
    Refuse("NormFactor is not set.");
  }
  if ((nodelet_.needs & kNeedsWeightFactor) && block.StaticRemovalWeightFactor == 0) {
    Refuse("StaticRemovalWeightFactor is not set.");
  }
  if ((nodelet_.needs & kNeedsIirWeightA) && block.IIRWeightA == 0) {
    Refuse("IIRWeightA is not set.");
  }
  if ((nodelet_.needs & kNeedsOccupancyWindow) && block.DetectorOccupancyN == 0) {
    Refuse("DetectorOccupancyN is not set.");
  }
  // Needs samplesPerFrame_, so BuildUp computes it first. 64 bins decimated by 2 leave 32 and are
  // refused; by 4 they leave 16 and pass.
  if ((nodelet_.needs & kNeedsPerBinState) && samplesPerFrame_ > NODELET_MAX_BINS) {
    Refuse("The nodelet keeps state for " + std::to_string(NODELET_MAX_BINS) +
           " range bins; decimated range bins: " + std::to_string(samplesPerFrame_));
  }
}

void NodeletWrapperBase::BuildUp() {
  rw_config_t& block = AcquireBlock();
  // Replacing the context frees the former one, so another BuildUp starts from zeroed nodelet
  // state.
  context_ = nodelet_.createContext();
  if (settings_.rangeBins == -1) {
    Refuse("FrameConfig.RangeBins is not set.");
  }
  samplesPerFrame_ = settings_.rangeBins;
  // A factor of 0 means no decimation and must not reach the division. An incomplete last group is
  // dropped: 50 bins by 4 give 12 samples.
  if (block.DecimFactor != 0) {
    samplesPerFrame_ /= block.DecimFactor;
  }
  // Catches negative settings as well as 3 bins by 4, which give 0. Process relies on a positive
  // count for its modulus and for the size of records_.
  if (samplesPerFrame_ <= 0) {
    Refuse("RangeBins " + std::to_string(settings_.rangeBins) + " leaves no range bins after decimation by " +
           std::to_string(block.DecimFactor));
  }
  CheckNeeds(block);
  // Comes after CheckNeeds, so the nodelet sees only accepted values, and acts on a fresh context;
  // apn, for one, starts its capture countdown here.
  nodelet_.setParameters(context_.get(), &block);
  if (nodelet_.detector) {
    DetectorSettings(settings_, block, samplesPerFrame_).BuildUp();
  }
  records_.clear();
  sampleIndex_ = 0;
}

// Calls the nodelet once per contributing tap on the same record. Between calls only i, q,
// range_bin and detection_bin are rewritten here; the other fields carry over from tap to tap.
void NodeletWrapperBase::Decimate(const Serialization::SignalFrame* input, nodelet_sample_t& record,
                                  int firstTapOffset, int taps) {
  const uint8_t factor = config_->DecimFactor;  // unsigned: 128 decimates
  // detection_bin is lent to the tap number during the loop, so its value is saved here and put
  // back afterwards.
  const uint8_t keptTap = record.detection_bin;
  std::optional<RadarInput> radar;  // looked up at the first bin that contributes
  for (int tap = 0; tap < taps; ++tap) {
    // Narrowing to 8 bits turns positions before bin 0 into large ones: sample 0, tap 0 and offset
    // -5 give 251, which the limit below rejects. With factor 4, the filter covers bins 3 to 13
    // for sample 2.
    const auto bin = static_cast<uint8_t>(factor * sampleIndex_ + tap + firstTapOffset);
    if (bin >= kDecimationInputLimit || bin >= config_->RangeBins) {
      // A rejected bin gets no process call and no zero in its place, so samples at the edges of
      // the range may see fewer taps.
      continue;
    }
    if (!radar) {
      radar.emplace(input, config_->RangeBins);
    }
    const uint32_t iq = radar->UnpackRadarSample(bin);
    record.i = static_cast<int16_t>(iq & 0xFFFF);
    record.q = static_cast<int16_t>(iq >> 16);
    record.range_bin = bin;
    record.detection_bin = static_cast<uint8_t>(tap);
    nodelet_.process(context_.get(), config_, &record);
  }
  record.detection_bin = keptTap;
  record.range_bin = static_cast<uint8_t>(sampleIndex_);
}

void NodeletWrapperBase::TakeSample(const Serialization::SignalFrame* input, nodelet_sample_t& record) {
  switch (nodelet_.input) {
    case NodeletInput::Payload:
      DecodePayloadSample(input, record);
      // The bin comes with the payload, from any producer: never index past the nodelet's bins.
      if ((nodelet_.needs & kIndexesByRangeBin) && record.range_bin >= NODELET_MAX_BINS) {
        throw FlowProcessError("Payload range bin " + std::to_string(record.range_bin) + " is beyond the " +
                               std::to_string(NODELET_MAX_BINS) + " range bins of the nodelet.");
      }
      nodelet_.process(context_.get(), config_, &record);
      break;
    case NodeletInput::BoxcarDecimation:
      Decimate(input, record, 0, config_->DecimFactor);
      break;
    case NodeletInput::FilterDecimation:
      Decimate(input, record, -kFilterCentre, kFilterTaps);
      break;
    case NodeletInput::ProximityFeatures:
      RadarInput(input, config_->RangeBins).ReadProximityFeatures(record);
      nodelet_.process(context_.get(), config_, &record);
      break;
  }
}

ProcessResult NodeletWrapperBase::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                          SignalFrameIndex output) {
  if (inputs.size() != 1) {
    throw FlowProcessError("NodeletWrapper node accepts exactly one signal frame.");
  }
  const Serialization::SignalFrame* input = ReadSignalFrame(frames[inputs[0]]);
  SignalFrame& slot = frames[output];
  // Cleared ahead of the remaining checks, so a call refused below does not leave the previous
  // output in the slot.
  slot.builder.Clear();
  if (input == nullptr) {
    throw FlowProcessError("NodeletWrapper node has no input frame.");
  }
  // As everywhere, state changes too short to hold a set are none.
  const auto* stateChanges = input->state_changes();
  // Handled ahead of the sample and at any position in the frame, not just its start. Two 4-byte
  // offsets make 8 bytes the minimum.
  if (nodelet_.detector && settings_.applyStateChanges && stateChanges != nullptr &&
      stateChanges->size() >= 2 * sizeof(flatbuffers::uoffset_t)) {
    DetectorSettings(settings_, *config_, samplesPerFrame_)
        .HandleStateChanges({stateChanges->data(), stateChanges->size()});
  }
  if (sampleIndex_ == 0) {
    // Runs once per frame, ahead of its first sample; countdowns such as apn's depend on that.
    // After the first frame the resize changes nothing, so records keep their earlier contents.
    nodelet_.prepareFrame(context_.get(), config_);
    records_.resize(static_cast<std::size_t>(samplesPerFrame_));
  }
  nodelet_sample_t& record = records_[sampleIndex_];
  record.frame_counter = input->counter();
  TakeSample(input, record);
  // With 16 samples, index 15 wraps to 0 and makes this the frame's last sample. A whole-frame
  // nodelet stays at 0, so each call is a frame end.
  const uint32_t nextIndex = nodelet_.wholeFrames ? 0 : (sampleIndex_ + 1) % samplesPerFrame_;
  WriteOutput(slot, input, record, nextIndex == 0);
  // Moves only after the output is written; if a step above throws, the next call fills the same
  // record again.
  sampleIndex_ = nextIndex;
  if (nodelet_.extra == NodeletExtraSignal::Presence) {
    const PresenceRecord presence = PresenceOf(record);
    CORVANE_LOG(LogLevel::Debug) << "Frame: " << input->counter() << ", Presence: " << presence[0]
                                 << ", Bin: " << presence[1] << ", Power: " << presence[3];
  }
  const bool endsSubgraph = sampleIndex_ == 0 && (flags & NodeFlagSubgraphEnd);
  return endsSubgraph ? ProcessResult::EndOfSubgraphData : ProcessResult::Continue;
}

void NodeletWrapperBase::WriteOutput(SignalFrame& slot, const Serialization::SignalFrame* input,
                                     const nodelet_sample_t& record, bool frameEnd) {
  const bool extraDue = nodelet_.extra == NodeletExtraSignal::Presence ||
                        nodelet_.extra == NodeletExtraSignal::Proximity ||
                        (frameEnd && nodelet_.extra != NodeletExtraSignal::None);
  // The prepared plain frame holds the record alone. Nested state changes force the full build
  // even in mid-frame, so that they travel on to the next wrapper.
  if (!extraDue && input->state_changes() == nullptr) {
    plainFrame_.Write(slot, input->counter(), input->timestamp(), record);
    return;
  }
  const std::array<uint32_t, 1> name{nodelet_.name};
  const std::size_t samples = records_.size();
  // Checked before building: a refused frame must leave nothing in the slot.
  if (frameEnd && nodelet_.extra == NodeletExtraSignal::DetectorCurves &&
      config_->detector.LastRangeBin >= settings_.rangeTable.size()) {
    throw FlowProcessError("LastRangeBin " + std::to_string(config_->detector.LastRangeBin) +
                           " is beyond the end of RangeLookUpTable");
  }
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    StateChangesOffset changes = 0;
    if (const auto* bytes = input->state_changes()) {
      changes = NestStateChanges(fbb, {bytes->data(), bytes->size()}, kStateChangeAlignment);
    }
    SignalList signals;
    const gsl::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(&record), sizeof record);
    AppendSignal(signals, fbb, kSignalNodelet, kArrayNodeName, {1}, name, kArrayNodeletPayload, {sizeof record},
                 payload);
    switch (nodelet_.extra) {
      case NodeletExtraSignal::None:
        break;
      case NodeletExtraSignal::RadarFrame:
        if (frameEnd) {
          iqRows_.resize(2 * samples);
          for (std::size_t k = 0; k < samples; ++k) {
            iqRows_[k] = records_[k].i;
            iqRows_[samples + k] = records_[k].q;
          }
          AppendSignal(signals, fbb, kSignalRadarJ5, kArrayNodeName, {1}, name, kArrayBbiqInt16, {2, samples},
                       iqRows_);
        }
        break;
      case NodeletExtraSignal::DetectorCurves:
        if (frameEnd) {
          powers_.resize(samples);
          for (std::size_t k = 0; k < samples; ++k) {
            powers_[k] = records_[k].power;
          }
          // The span below takes the first samples entries of this array, so samples must not
          // exceed NODELET_MAX_BINS; CheckNeeds enforces that for descriptions with
          // kNeedsPerBinState.
          std::array<uint16_t, NODELET_MAX_BINS> thresholds{};
          for (std::size_t k = 0; k < thresholds.size(); ++k) {
            thresholds[k] = config_->detector.detector_thresholds[k];  // out of the packed block
          }
          const auto& table = settings_.rangeTable;
          const std::array<int16_t, 1> effectiveRange{table[config_->detector.LastRangeBin]};
          AppendSignal(signals, fbb, kSignalHumanPresence, kArrayNodeName, {1}, name, kArrayHumanPresence, {1, 5},
                       PresenceOf(record), kArrayNodeletPower, {1, samples}, powers_, kArrayNodeletThresholds,
                       {samples}, gsl::span<const uint16_t>(thresholds.data(), samples), kArrayRangeLookupTable,
                       {table.size()}, table, kArrayEffectiveRange, {1}, effectiveRange);
        }
        break;
      case NodeletExtraSignal::Presence:
        AppendSignal(signals, fbb, kSignalHumanPresence, kArrayNodeName, {1}, name, kArrayHumanPresence, {1, 5},
                     PresenceOf(record));
        break;
      case NodeletExtraSignal::Proximity: {
        const std::array<int32_t, 1> output{record.features[0]};
        AppendSignal(signals, fbb, kSignalProximity, kArrayHumanPresence, {1}, output);
        break;
      }
    }
    return BuildSignalFrameFromSignals(fbb, input->counter(), input->timestamp(), changes, signals);
  });
}

}  // namespace Halvex::Corvane::Nodelet
