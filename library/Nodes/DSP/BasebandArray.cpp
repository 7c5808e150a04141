/*
 * Turns the frame in a slot into a checked float view and builds J5 output frames. FindFloatArray
 * supplies the view that IQRowLength and then CheckJ5Rows test, each step throwing before a node
 * reads past the data. On output, WriteJ5Baseband attaches the geometry through
 * FirstFrameStateChanges, whose flag the caller keeps between frames. ReadChannelMask stands apart
 * and folds either mask encoding into one bit word.
 */
#include "Nodes/DSP/BasebandArray.h"

#include "Core/Errors.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

FloatArrayView FindFloatArray(SignalFrame& slot, uint32_t signal, uint32_t array, const char* missingText) {
  const Serialization::SignalFrame* frame = ReadSignalFrame(slot);
  const auto [shape, data] = GetSignalHelper<float>(frame, signal, array);
  if (data == nullptr || data->size() == 0) {
    throw FlowProcessError(missingText);
  }
  FloatArrayView view;
  view.frame = frame;
  view.shape = VectorSpan(shape);
  const uint64_t count = ArrayShape(view.shape.begin(), view.shape.end()).ElementCount();
  // Surplus data is accepted but cut off: shape [2, 256] over 600 floats gives a view of 512.
  if (view.shape.empty() || count > data->size()) {
    throw FlowProcessError("bad float data");
  }
  // The slot's builder owns the bytes and they are writable; the frame API
  // only hands them out as const.
  view.values = gsl::span<float>(const_cast<float*>(data->data()), static_cast<std::size_t>(count));
  return view;
}

uint32_t IQRowLength(const FloatArrayView& array) {
  if (array.shape.size() != 2 || array.shape[0] != 2) {
    throw FlowProcessError("bad float data");
  }
  return array.shape[1];
}

uint32_t CheckJ5Rows(const FloatArrayView& array, const frameConfig& geometry) {
  const uint32_t bins = IQRowLength(array);
  if (bins > kMaxJ5RangeBins) {
    throw FlowProcessError("way too much float data");
  }
  // The limit was tested first, so 400 bins fail as too many even when the geometry also says 400.
  // The signed 64-bit comparison keeps a negative geometry count from matching.
  if (static_cast<int64_t>(bins) != geometry.numberOfBins) {
    throw FlowProcessError("not exactly enough float data");
  }
  return bins;
}

uint32_t CheckJ5BinCount(const frameConfig& geometry) {
  if (geometry.numberOfBins < 0) {
    throw FlowProcessError("not exactly enough float data");
  }
  // Negative counts are gone by now, so the casts here and below lose nothing. Zero passes.
  if (geometry.numberOfBins > static_cast<int32_t>(kMaxJ5RangeBins)) {
    throw FlowProcessError("way too much float data");
  }
  return static_cast<uint32_t>(geometry.numberOfBins);
}

StateChangesOffset FirstFrameStateChanges(flatbuffers::FlatBufferBuilder& fbb, const frameConfig& geometry,
                                          bool& written) {
  if (written) {
    return 0;
  }
  written = true;
  return createStateChanges(fbb, geometry);
}

void WriteJ5Baseband(SignalFrame& slot, const Serialization::SignalFrame& input, gsl::span<const float> values,
                     uint32_t bins, const frameConfig& geometry, bool& geometryWritten) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // Made before the frame itself, since a FlatBuffers vector cannot be started while a table is
    // open.
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry, geometryWritten);
    return BuildSignalFrame(fbb, {2, bins}, input.counter(), input.timestamp(), SIGNAL_SEMANTIC_RADAR_J5,
                            ARRAY_SEMANTIC_BBIQ_FLOAT32, values, stateChanges);
  });
}

std::optional<uint32_t> ReadChannelMask(const Serialization::SignalFrame* frame, uint32_t array) {
  const auto* mask = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, array);
  if (mask == nullptr) {
    return std::nullopt;
  }
  if (mask->type() == Serialization::DataType::UInt32) {
    const auto values = VectorSpan(mask->uint32_data());
    return values.empty() ? std::nullopt : std::optional<uint32_t>(values[0]);
  }
  if (mask->type() != Serialization::DataType::Bool) {
    detail::ThrowBadDataType();
  }
  const auto flags = VectorSpan(detail::DataVector<bool>(*mask));
  if (flags.empty()) {
    return std::nullopt;
  }
  uint32_t bits = 0;
  // Stops at 32 because a wider shift of a 32-bit value is undefined. Flags {1, 0, 1} give 5;
  // all-false flags give 0, which differs from no mask.
  for (std::size_t i = 0; i < flags.size() && i < 32; ++i) {
    bits |= flags[i] != 0 ? 1u << i : 0u;
  }
  return bits;
}

}  // namespace Halvex::Corvane
