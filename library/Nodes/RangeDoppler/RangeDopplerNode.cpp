/*
 * Turns one range bin's slow-time I/Q block per call into a Doppler row and, if asked, gathers the
 * rows into a whole map. SetParameters only stores settings; the first Process call that finds
 * valid range-bin data and a sample block runs initialise, which fixes the transform length, the
 * window and the buffers. After that each call passes through processRangeBin, which leaves its
 * result in fftBuffer_, then optionally collectCentredRow, then one of the two frame writers. Both
 * later stages read fftBuffer_, so they must run before the next bin is transformed. FFTSIZE 0
 * takes the length from the configuration, and any other value demands exactly that length.
 */
#include "Nodes/RangeDoppler/RangeDopplerNode.h"

#include <algorithm>
#include <array>
#include <string>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Core/ParameterHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/DSP/MapArray.h"
#include "Nodes/File/RadarSemantics.h"
#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"
#include "Nodes/NodeSizeInfo.h"
#include "Nodes/RangeDoppler/ComplexFft.h"
#include "Nodes/RangeDoppler/RangeDopplerSemantics.h"
#include "Nodes/RangeDoppler/SlowTimeWindow.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kFFTwinTypeKey = Fnv1a("FFTwinType");
constexpr uint32_t kEnableDCRemovalKey = Fnv1a("EnableDCRemoval");
constexpr uint32_t kFFTwinTaperPercentKey = 0xc956bcc8;
constexpr uint32_t kNormalizationFactorKey = Fnv1a("NormalizationFactor");
constexpr uint32_t kOutputPowerKey = 0x0d5e1eaf;
constexpr uint32_t kOutputRangeDoppler2DKey = Fnv1a("OutputRangeDoppler2D");
// Applies to the configurable variant only and equals the largest fixed length instantiated below.
constexpr std::size_t kMaxFftLength = 4096;

// Anything the table does not map to RD_FAST is reported as RD_SLOW. The name goes to a debug line
// and steers no processing.
const char* RDTypeName(uint32_t semantic) {
  return TableAt(KnownCategorySemantics(), semantic) == RD_FAST ? "RD_FAST" : "RD_SLOW";
}

}  // namespace

template <std::size_t FFTSIZE>
void RangeDopplerNode<FFTSIZE>::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                              gsl::span<const ParameterSection> sections) {
  rdHelper_.updateForNode(sections, parameters);
  // All sections write to the same members, so a value repeated in a later section replaces the
  // earlier one.
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    ParameterHelper::ReadScalar(section[kFFTwinTypeKey], fftWinType_);
    ParameterHelper::ReadScalar(section[kEnableDCRemovalKey], enableDCRemoval_);
    ParameterHelper::ReadScalar(section[kFFTwinTaperPercentKey], fftWinTaperPercent_);
    ParameterHelper::ReadScalar(section[kNormalizationFactorKey], normalizationFactor_);
    ParameterHelper::ReadScalar(section[kOutputPowerKey], outputPower_);
    ParameterHelper::ReadScalar(section[kOutputRangeDoppler2DKey], outputRangeDoppler2D_);
  }
}

template <std::size_t FFTSIZE>
void RangeDopplerNode<FFTSIZE>::initialise(std::size_t rangeBinCount) {
  // The bin count of the first block is kept for the node's lifetime; Process compares against it
  // to recognise the last bin of a map.
  rangeBins_ = rangeBinCount;
  if (!rdHelper_.hasValidConfig()) {
    throw FlowConfigurationError("not all rangedoppler parameters set");
  }
  const RangeDopplerConfig config = rdHelper_.rdConfig();
  CORVANE_LOG(LogLevel::Debug) << "rdtype set to " << RDTypeName(config.semantic);
  // The detour through uint32_t turns a negative size into a huge one: -1 becomes 4294967295,
  // which can never equal a fixed FFTSIZE.
  const auto fftLength = static_cast<std::size_t>(static_cast<uint32_t>(config.fftSize));
  if constexpr (FFTSIZE == 0) {
    if (config.fftSize < 0 || fftLength > kMaxFftLength) {
      throw FlowConfigurationError("fftsize too big");
    }
  } else {
    // The registered name does not override the configuration: rangeDoppler_64 with a configured
    // size of 256 stops here.
    if (fftLength != FFTSIZE) {
      throw FlowConfigurationError("fftsize in parameter file not matching specified rangedopplernode with fftsize=" +
                                   std::to_string(FFTSIZE));
    }
  }
  CORVANE_LOG(LogLevel::Debug) << "fftsize in rangedopplernode set to " << fftLength;
  // The window covers the slow-time block, which the transform must hold.
  if (config.numFrames < 1 || static_cast<std::size_t>(config.numFrames) > fftLength) {
    throw FlowConfigurationError("rangeDoppler: NumFrames must lie between 1 and the FFT size");
  }
  const auto windowLength = static_cast<std::size_t>(config.numFrames);
  Algorithms::BuildSlowTimeWindow(window_, windowLength, fftWinType_, fftWinTaperPercent_);
  // The sum is taken before any scaling, because processRangeBin needs the raw sum for the
  // weighted mean and the gain.
  windowSum_ = 0.0f;
  for (const float w : window_) {
    windowSum_ += w;
  }
  // Without mean removal the gain can be folded into the window once, saving a multiplication per
  // sample. Four rectangular weights with a factor of 1 become 0.25 each, so a constant input of 1
  // gives 1 in bin 0. With mean removal the window must stay raw, as it also weights the mean.
  if (!enableDCRemoval_) {
    const float scale = normalizationFactor_ / windowSum_;
    for (float& w : window_) {
      w *= scale;
    }
  }
  fftLength_ = fftLength;
  // Two floats per bin, real then imaginary: a length of 64 needs 128.
  fftBuffer_.assign(2 * fftLength, 0.0f);
  if (outputRangeDoppler2D_) {
    // Reserves room only; the vector stays empty until rows are appended. A power map of 32 bins
    // at length 1024 takes 32768 floats.
    collected_.reserve(rangeBinCount * rowLength(fftLength));
  }
  // Set last, so that an exception above leaves the node uninitialised and the next block tries
  // again.
  initialised_ = true;
}

template <std::size_t FFTSIZE>
void RangeDopplerNode<FFTSIZE>::processRangeBin(gsl::span<const float> block, std::size_t length,
                                                std::size_t fftLength) {
  const float* i = block.data();
  const float* q = block.data() + length;
  float* b = fftBuffer_.data();
  // Subtracting the window-weighted mean, not the plain one, makes the windowed samples sum to
  // zero, so bin 0 vanishes up to rounding. With weights 0.5, 1, 0.5 and samples 1, 2, 5 the mean
  // is 5 / 2 = 2.5, and the weighted differences -0.75, -0.5 and 1.25 cancel.
  if (enableDCRemoval_) {
    float sumI = 0.0f;
    float sumQ = 0.0f;
    for (std::size_t d = 0; d < length; ++d) {
      sumI += window_[d] * i[d];
      sumQ += window_[d] * q[d];
    }
    const float meanI = sumI / windowSum_;
    const float meanQ = sumQ / windowSum_;
    const float gain = normalizationFactor_ / windowSum_;
    for (std::size_t d = 0; d < length; ++d) {
      b[2 * d] = (i[d] - meanI) * gain * window_[d];
      b[2 * d + 1] = (q[d] - meanQ) * gain * window_[d];
    }
  } else {
    for (std::size_t d = 0; d < length; ++d) {
      b[2 * d] = i[d] * window_[d];
      b[2 * d + 1] = q[d] * window_[d];
    }
  }
  // The buffer still holds the previous bin's result, so the tail must be cleared each time or old
  // spectrum values would enter this transform as samples.
  std::fill(b + 2 * length, b + 2 * fftLength, 0.0f);
  Algorithms::ForwardFft<FFTSIZE>(fftLength, b);
  if (outputPower_) {
    // Works in place: value k is formed from the pair at 2k and 2k + 1. Afterwards only the first
    // fftLength floats are powers and the upper half is leftover, which is why rowLength differs
    // between the two outputs.
    arm_cmplx_mag_squared_f32(b, b, static_cast<uint32_t>(fftLength));
  }
}

template <std::size_t FFTSIZE>
void RangeDopplerNode<FFTSIZE>::collectCentredRow(std::size_t bin, std::size_t fftLength) {
  // Power: values N/2..N-1 then 0..N/2-1; complex: the same bins as pairs.
  const std::size_t row = rowLength(fftLength);
  StartMapRow(collected_, bin, rangeBins_, row);
  const float* values = fftBuffer_.data();
  // With four power values p0 to p3 the appended order is p2, p3, p0, p1, which puts zero Doppler
  // at column N/2. For complex output row / 2 is still a whole number of pairs, so no pair is
  // split.
  collected_.insert(collected_.end(), values + row / 2, values + row);
  collected_.insert(collected_.end(), values, values + row / 2);
}

template <std::size_t FFTSIZE>
ProcessResult RangeDopplerNode<FFTSIZE>::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                 SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = frames[inputs[0]];
  const auto* frame = ReadSignalFrame(input);
  // Geometry is looked for in every input until a valid one turns up, then kept. This has to come
  // before the writers, which announce it downstream.
  if (!frameGeometry_.valid) {
    frameGeometry_ = ReadFrameConfig(GetStateChanges(frame));
  }
  const auto binValues =
      VectorSpan(GetSignalHelper<int32_t>(frame, SIGNAL_SEMANTIC_FSB, ARRAY_SEMANTIC_RANGEBIN_INT32).second);
  // A map of more rows than its 16-bit shape can state would be misread.
  if (binValues.size() != 2 || binValues[1] < 1 || static_cast<std::size_t>(binValues[1]) > kMaxMapRows) {
    throw FlowProcessError("bad rangebin data");
  }
  const int32_t bin = binValues[0];
  const FloatArrayView block = FindFloatArray(
      input, SIGNAL_SEMANTIC_FSB, ARRAY_SEMANTIC_BBIQ_FLOAT32,
      "FSB expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h");
  if (!initialised_) {
    initialise(static_cast<std::size_t>(binValues[1]));
  }
  const std::size_t length = IQRowLength(block);
  // Fixed at initialisation: later parameter messages cannot resize the buffers.
  const std::size_t fftLength = fftLength_;
  // A block must fit the window and the transform.
  if (length > window_.size() || length > fftLength) {
    throw FlowProcessError("rangeDoppler: slow-time block does not match the window of " +
                           std::to_string(window_.size()) + " frames");
  }
  processRangeBin(block.values, length, fftLength);
  // A negative bin fails the conversion before it reaches the collected map.
  const auto binIndex = boost::numeric_cast<uint32_t>(bin);
  if (outputRangeDoppler2D_) {
    collectCentredRow(binIndex, fftLength);
  }
  // With 32 bins, index 31 completes the map. Its frame takes the place of the plain row frame, so
  // each processed block still yields one output frame.
  if (outputRangeDoppler2D_ && binIndex + 1 == rangeBins_) {
    writeMapFrame(*frame, frames[output], bin, fftLength);
    // Empties the vector for the next map but keeps its capacity, so later maps reuse the storage.
    collected_.clear();
  } else {
    writeBinFrame(*frame, frames[output], bin, fftLength);
  }
  return ProcessResult::Continue;
}

template <std::size_t FFTSIZE>
void RangeDopplerNode<FFTSIZE>::writeBinFrame(const Serialization::SignalFrame& input, SignalFrame& output,
                                              int32_t bin, std::size_t fftLength) {
  // The geometry travels with the first row frame written once it is known; later row frames pass
  // a null pointer instead.
  const bool announce = !stateChangesSentWithRows_ && frameGeometry_.valid;
  const std::size_t row = rowLength(fftLength);
  binFrames_.Write(output, input.counter(), input.timestamp(), announce ? &frameGeometry_ : nullptr,
                   SIGNAL_SEMANTIC_RANGEDOPPLER,
                   ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1}, gsl::span<const int32_t>(&bin, 1)},
                   ArrayEntry<float>{outputPower_ ? ARRAY_SEMANTIC_RD_POWER : ARRAY_SEMANTIC_RD_COMPLEX, {1, row},
                                     gsl::span<const float>(fftBuffer_.data(), row)});
  // Updated after the write, so an exception there leaves the announcement pending.
  stateChangesSentWithRows_ = stateChangesSentWithRows_ || announce;
}

template <std::size_t FFTSIZE>
void RangeDopplerNode<FFTSIZE>::writeMapFrame(const Serialization::SignalFrame& input, SignalFrame& output,
                                              int32_t bin, std::size_t fftLength) {
  // Maps have their own flag, so the first map announces the geometry even if an earlier row frame
  // has done so.
  const bool announce = !stateChangesSentWithMaps_ && frameGeometry_.valid;
  const std::size_t row = rowLength(fftLength);
  const uint32_t nodeId = id;
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = announce ? createStateChanges(fbb, frameGeometry_) : StateChangesOffset{};
    const uint32_t mapSemantic = outputPower_ ? ARRAY_SEMANTIC_RD_POWER_2D : ARRAY_SEMANTIC_RD_COMPLEX_2D;
    // The last bin's row goes out beside the map, in transform order and still from fftBuffer_, so
    // a reader of single rows does not miss that bin.
    const uint32_t rowSemantic = outputPower_ ? ARRAY_SEMANTIC_RD_POWER : ARRAY_SEMANTIC_RD_COMPLEX;
    std::array<KeyedOffset<Serialization::SignalArray>, 4> arrays{{
        detail::BuildSignalArray(fbb, ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NODELET_ID, {1},
                                                           gsl::span<const uint32_t>(&nodeId, 1)}),
        detail::BuildSignalArray(fbb, ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1},
                                                          gsl::span<const int32_t>(&bin, 1)}),
        detail::BuildSignalArray(
            fbb, ArrayEntry<float>{rowSemantic, {1, row}, gsl::span<const float>(fftBuffer_.data(), row)}),
        BuildMapArray(fbb, mapSemantic, rangeBins_, row, collected_),
    }};
    std::array<KeyedOffset<Serialization::Signal>, 1> signal{
        {{SIGNAL_SEMANTIC_RANGEDOPPLER, detail::MakeSignal(fbb, SIGNAL_SEMANTIC_RANGEDOPPLER, arrays)}}};
    // FlatBuffers cannot build one table inside another, so the state changes, arrays and signal
    // are finished before the frame that refers to them.
    return detail::MakeSignalFrame(fbb, input.counter(), input.timestamp(), stateChanges, signal);
  });
  stateChangesSentWithMaps_ = stateChangesSentWithMaps_ || announce;
}

// The member templates are defined in this source file, so each length in use must be instantiated
// here. A new length needs an entry in this list, in the registrations and in the size records.
template class RangeDopplerNode<0>;
template class RangeDopplerNode<16>;
template class RangeDopplerNode<32>;
template class RangeDopplerNode<64>;
template class RangeDopplerNode<128>;
template class RangeDopplerNode<256>;
template class RangeDopplerNode<512>;
template class RangeDopplerNode<1024>;
template class RangeDopplerNode<2048>;
template class RangeDopplerNode<4096>;

CORVANE_REGISTER_NODE(RangeDopplerNode<0>, "rangeDoppler");
CORVANE_REGISTER_NODE(RangeDopplerNode<16>, "rangeDoppler_16");
CORVANE_REGISTER_NODE(RangeDopplerNode<32>, "rangeDoppler_32");
CORVANE_REGISTER_NODE(RangeDopplerNode<64>, "rangeDoppler_64");
CORVANE_REGISTER_NODE(RangeDopplerNode<128>, "rangeDoppler_128");
CORVANE_REGISTER_NODE(RangeDopplerNode<256>, "rangeDoppler_256");
CORVANE_REGISTER_NODE(RangeDopplerNode<512>, "rangeDoppler_512");
CORVANE_REGISTER_NODE(RangeDopplerNode<1024>, "rangeDoppler_1024");
CORVANE_REGISTER_NODE(RangeDopplerNode<2048>, "rangeDoppler_2048");
CORVANE_REGISTER_NODE(RangeDopplerNode<4096>, "rangeDoppler_4096");

CORVANE_SIZE_INFO(size_info_rangeDoppler, SizeInfo::Record<sizeof(RangeDopplerNode<0>)>("rangeDoppler"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<16>)>("rangeDoppler_16"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<32>)>("rangeDoppler_32"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<64>)>("rangeDoppler_64"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<128>)>("rangeDoppler_128"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<256>)>("rangeDoppler_256"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<512>)>("rangeDoppler_512"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<1024>)>("rangeDoppler_1024"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<2048>)>("rangeDoppler_2048"),
                  SizeInfo::Record<sizeof(RangeDopplerNode<4096>)>("rangeDoppler_4096"));

}  // namespace Halvex::Corvane
