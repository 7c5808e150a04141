/*
 * Cuts two power channels out of a four-dimensional float block and passes each on as a matrix of
 * kept bins against frames. Parameters give the decimation factor and the bin interval, but the
 * buffers can be sized only when a block arrives, so Process does that on the first accepted
 * frame. For each frame it then finds the array, checks it, thins the bins into decimated_, sorts
 * those into highPower_ and lowPower_ and, if asked, normalises both in place. The steps hand data
 * on through these member buffers, so their order matters.
 */
#include "Nodes/ML/QuiralMLPreProc.h"

#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/ML/MLParameters.h"
#include "Nodes/ML/SignalLookup.h"

namespace Halvex::Corvane {
namespace {

using namespace ParameterHelper;

[[noreturn]] void Refuse(const std::string& text) { throw FlowProcessError("QuiralMLPreProc: " + text); }

}  // namespace

void QuiralMLPreProc::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                    gsl::span<const ParameterSection> sections) {
  const SectionRef section = OwnSection(parameters, sections);
  if (!section) {
    return;
  }
  // Factor and interval are checked in locals before either is stored, so refusing one leaves both
  // members as they were. A node that was never given a factor keeps 0, which LateBuildUp refuses.
  int32_t factor = rangeDecimFactor_;
  if (ReadScalar(section[MLIds::kRangeDecimFactorKey], factor) && factor <= 0) {
    throw FlowConfigurationError("QuiralMLPreProc: RangeDecimFactor must be positive, got " +
                                 std::to_string(factor));
  }
  int32_t interval[2] = {interval_[0], interval_[1]};
  if (ReadArrayParameter<int32_t>(section[MLIds::kRangeIntervalKey], 2, interval) &&
      (interval[0] < 0 || interval[1] < interval[0])) {
    throw FlowConfigurationError("QuiralMLPreProc: RangeInterval must be 0 <= first <= last, got " +
                                 std::to_string(interval[0]) + " " + std::to_string(interval[1]));
  }
  rangeDecimFactor_ = factor;
  interval_[0] = interval[0];
  interval_[1] = interval[1];
  // The |= keeps a flag set by an earlier call, so a later set without the key does not send
  // FindInput back to the first signal or array.
  inputSignalSet_ |= MLParameters::ReadSemantic(section[MLIds::kInputSignalSemanticKey], inputSignal_);
  inputArraySet_ |= MLParameters::ReadSemantic(section[MLIds::kInputArraySemanticKey], inputArray_);
  MLParameters::ReadSemantic(section[MLIds::kOutputSignalSemanticKey], outputSignal_);
  MLParameters::ReadSemantic(section[MLIds::kLowPowerArrayKey], lowPowerArray_);
  MLParameters::ReadSemantic(section[MLIds::kHighPowerArrayKey], highPowerArray_);
  // Any first string other than exactly "None" turns normalising on, even an empty one; without a
  // string the setting stays as it was.
  const auto* mode = section[MLIds::kPreProcessModeKey].Value();
  if (mode != nullptr && mode->type() == Serialization::DataType::String && mode->string_data() != nullptr &&
      mode->string_data()->size() > 0) {
    normalize_ = mode->string_data()->Get(0)->str() != "None";
  }
}

void QuiralMLPreProc::BuildUp() { CORVANE_LOG(LogLevel::Debug) << "QuiralMLPreProc node waits for late build up"; }

void QuiralMLPreProc::TearDown() { CORVANE_LOG(LogLevel::Debug) << "QuiralMLPreProc TearDown!"; }

// A configured semantic that the frame lacks is an error; the first entry is taken only when no
// semantic was configured. A null frame also ends in an exception, so Process may use its frame
// pointer once this returns.
const Serialization::VariantArray& QuiralMLPreProc::FindInput(const Serialization::SignalFrame* frame) const {
  const Serialization::Signal* signal = nullptr;
  if (inputSignalSet_) {
    signal = SignalLookup::FindSignal(frame, inputSignal_);
  } else if (frame != nullptr && frame->signals() != nullptr && frame->signals()->size() > 0) {
    signal = frame->signals()->Get(0);
  }
  if (signal == nullptr) {
    throw FlowProcessError("QuiralMLPreProc: Signal not found");
  }
  const Serialization::VariantArray* array = nullptr;
  if (inputArraySet_) {
    array = SignalLookup::FindArray(signal, inputArray_);
  } else if (const auto* arrays = signal->arrays(); arrays != nullptr && arrays->size() > 0) {
    array = arrays->Get(0)->data();
  }
  if (array == nullptr) {
    throw FlowProcessError("QuiralMLPreProc: Array not found");
  }
  return *array;
}

// Every frame must be the float block the first one announced.
void QuiralMLPreProc::CheckBlock(const Serialization::VariantArray& array) const {
  if (array.type() != Serialization::DataType::Float32) {
    Refuse("the input array must hold floats");
  }
  const auto shape = VectorSpan(array.shape());
  if (shape.size() < 4 || shape[3] != kValuesPerBin) {
    Refuse("the input array must be shaped [frames, channels, bins, 2]");
  }
  if (built_ && (shape[0] != frames_ || shape[1] != channels_ || shape[2] != bins_)) {
    Refuse("the input array changed its shape after the first frame");
  }
  // Widening the first factor keeps the whole product in size_t; 65535 * 65535 would already
  // overflow int. The check below keeps Decimate's reads inside the data.
  const std::size_t needed = std::size_t{shape[0]} * shape[1] * shape[2] * shape[3];
  if (VectorSpan(array.float_data()).size() < needed) {
    Refuse("the input array holds fewer values than its shape");
  }
}

void QuiralMLPreProc::LateBuildUp(gsl::span<const uint16_t> shape) {
  if (rangeDecimFactor_ <= 0) {
    Refuse("RangeDecimFactor must be set to a positive value");
  }
  if (shape[1] <= kHighPowerChannel) {
    Refuse("the input needs a low-power and a high-power channel");
  }
  const int32_t decimatedBins = shape[2] / rangeDecimFactor_;
  if (interval_[1] >= decimatedBins) {
    Refuse("RangeInterval " + std::to_string(interval_[0]) + " " + std::to_string(interval_[1]) +
           " lies outside the " + std::to_string(decimatedBins) + " decimated bins");
  }
  frames_ = shape[0];
  channels_ = shape[1];
  bins_ = shape[2];
  // The loops of SeparateHighLowPower use these copies, so changing interval_ later cannot push
  // them past the buffers sized here. An interval of 3 to 4 keeps 2 bins, hence 4 rows.
  first_ = interval_[0];
  last_ = interval_[1];
  keptBins_ = static_cast<std::size_t>(last_ - first_ + 1);
  const std::size_t perFrame = std::size_t{shape[1]} * shape[2] * kValuesPerBin;
  decimatedPerFrame_ = perFrame / static_cast<std::size_t>(rangeDecimFactor_);
  // The buffers are sized for this factor: a later one would read past the block.
  stride_ = std::size_t{kValuesPerBin} * static_cast<std::size_t>(rangeDecimFactor_);
  decimated_.assign(frames_ * decimatedPerFrame_, 0.0f);
  lowPower_.assign(keptBins_ * kValuesPerBin * frames_, 0.0f);
  highPower_.assign(lowPower_.size(), 0.0f);
  // Set last, so a block refused above leaves the node unbuilt and the next frame is tried as the
  // first.
  built_ = true;
}

void QuiralMLPreProc::Decimate(gsl::span<const float> data) {
  // Counts I/Q pairs over all frames and channels. For a block [2, 2, 8, 2] and factor 2, a frame
  // shrinks from 32 to 16 values, the stride is 4 and 16 pairs remain; pair 3 comes from values 12
  // and 13, which are bin 6.
  const std::size_t pairs = frames_ * decimatedPerFrame_ / kValuesPerBin;
  for (std::size_t i = 0; i < pairs; ++i) {
    decimated_[2 * i] = data[i * stride_];
    decimated_[2 * i + 1] = data[i * stride_ + 1];
  }
}

void QuiralMLPreProc::SeparateHighLowPower() {
  const std::size_t channelOffset = decimatedPerFrame_ / static_cast<std::size_t>(channels_);
  std::size_t row = 0;
  for (int32_t bin = first_; bin <= last_; ++bin) {
    for (int32_t component = 0; component < kValuesPerBin; ++component, ++row) {
      for (int32_t frame = 0; frame < frames_; ++frame) {
        // With 16 decimated values per frame and 2 channels, the channel offset is 8. Frame 1, bin
        // 3, component 1 lies at 16 + 6 + 1 = 23 for the low-power channel and at 31 for the
        // high-power one.
        const std::size_t at = frame * decimatedPerFrame_ + static_cast<std::size_t>(bin) * kValuesPerBin + component;
        highPower_[row * frames_ + frame] = decimated_[at + kHighPowerChannel * channelOffset];
        lowPower_[row * frames_ + frame] = decimated_[at + kLowPowerChannel * channelOffset];
      }
    }
  }
}

QuiralMLPreProc::Matrix QuiralMLPreProc::CreateMap(std::vector<float>& buffer) {
  return Matrix(buffer.data(), static_cast<Eigen::Index>(keptBins_ * kValuesPerBin), frames_);
}

// The map is passed by value but still refers to the caller's buffer, so the results land there. A
// row 1, 2, 3 becomes -1, 0, 1 and then about -0.707, 0, 0.707.
void QuiralMLPreProc::Normalize(Matrix matrix) {
  const auto columns = static_cast<float>(matrix.cols());
  for (Eigen::Index r = 0; r < matrix.rows(); ++r) {
    auto row = matrix.row(r);
    row.array() -= row.sum() / columns;
    row /= row.norm();  // a constant row becomes NaN values
  }
}

ProcessResult QuiralMLPreProc::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.size() != 1) {
    throw FlowProcessError("QuiralMLPreProc node accepts exactly one signal frame.");
  }
  const Serialization::SignalFrame* frame = ReadSignalFrame(frames[inputs[0]]);
  const Serialization::VariantArray& array = FindInput(frame);
  // Must precede LateBuildUp, which indexes the shape without testing its rank.
  CheckBlock(array);
  if (!built_) {
    LateBuildUp(VectorSpan(array.shape()));
  }
  Decimate(VectorSpan(array.float_data()));
  SeparateHighLowPower();
  if (normalize_) {
    Normalize(CreateMap(highPower_));
    Normalize(CreateMap(lowPower_));
  }
  const ArrayShape shape{1, keptBins_ * kValuesPerBin, frames_};
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray(fbb, frame->counter(), frame->timestamp(), 0, outputSignal_, lowPowerArray_,
                                      shape, lowPower_, highPowerArray_, shape, highPower_);
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE_WITH_ID(QuiralMLPreProc, QuiralMLPreProc::kTypeId, "quiralmlpreProc");

}  // namespace Halvex::Corvane
