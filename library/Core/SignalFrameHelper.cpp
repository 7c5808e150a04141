/*
 * Holds the parts of frame building and reading that do not depend on the element type. When
 * building, shape and data vectors are written first, then the array table, the signal and last
 * the frame, since a FlatBuffers table can only refer to children already finished in the same
 * builder. The readers return pointers into the frame's buffer rather than copies, so these are
 * valid only while that buffer is unchanged. They report absent content as null, which lets calls
 * be chained without checks in between.
 */
#include "Core/SignalFrameHelper.h"

#include <limits>

namespace Halvex::Corvane {

using Serialization::ParameterSet;
using Serialization::Signal;
using Serialization::SignalArray;
using Serialization::VariantArray;

void ShapeDimension::ThrowOutOfRange() { throw std::runtime_error("shape dimension does not fit 16 bits"); }

uint64_t ArrayShape::ElementCount() const {
  uint64_t count = 1;
  bool saturated = false;
  for (const uint16_t dimension : dimensions_) {
    if (dimension == 0) {
      return 0;
    }
    // Once saturated, no further multiplication runs, but the loop goes on because a later zero
    // still makes the product 0. Four dimensions of 65535 fit 64 bits; a fifth saturates, and a
    // sixth of 0 returns 0.
    saturated = saturated || __builtin_mul_overflow(count, uint64_t{dimension}, &count);
  }
  return saturated ? std::numeric_limits<uint64_t>::max() : count;
}

namespace detail {

flatbuffers::Offset<flatbuffers::Vector<uint16_t>> WriteShape(flatbuffers::FlatBufferBuilder& fbb,
                                                              const ArrayShape& shape) {
  const auto& dimensions = shape.Dimensions();
  return fbb.CreateVector(dimensions.data(), dimensions.size());
}

// Surplus data is allowed: shape {2, 3} needs 6 elements, so 5 throw and 8 pass. A shape without
// dimensions needs one element.
void CheckShapeFits(const ArrayShape& shape, std::size_t elementCount) {
  if (elementCount < shape.ElementCount()) {
    throw std::runtime_error("shape > size");
  }
}

flatbuffers::Offset<VariantArray> MakeVariantArray(flatbuffers::FlatBufferBuilder& fbb, Serialization::DataType type,
                                                   flatbuffers::Offset<flatbuffers::Vector<uint16_t>> shape,
                                                   flatbuffers::voffset_t field, flatbuffers::uoffset_t data) {
  // No vector may be created between StartTable and EndTable, which is why shape and data arrive
  // as finished offsets. `field` decides which of the typed data vectors the table refers to, and
  // it has to match `type` as readers expect.
  const auto start = fbb.StartTable();
  fbb.AddOffset(field, flatbuffers::Offset<void>(data));
  fbb.AddOffset(VariantArray::VT_SHAPE, shape);
  fbb.AddElement<int16_t>(VariantArray::VT_TYPE, static_cast<int16_t>(type), 0);
  return flatbuffers::Offset<VariantArray>(fbb.EndTable(start));
}

flatbuffers::Offset<Signal> MakeSignal(flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic,
                                       gsl::span<KeyedOffset<SignalArray>> arrays) {
  // Sorting happens in place, so the caller's entries are reordered.
  const auto arrayVector = WriteSortedByKey(fbb, arrays);
  return Serialization::CreateSignal(fbb, signalSemantic, arrayVector);
}

SignalFrameOffset MakeSignalFrame(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                  StateChangesOffset stateChanges, gsl::span<KeyedOffset<Signal>> signals) {
  const auto signalVector = WriteSortedByKey(fbb, signals);
  return Serialization::CreateSignalFrame(fbb, counter, timestamp, 0, stateChanges, signalVector);
}

void ThrowBadDataType() { throw std::runtime_error("Semantic has bad datatype."); }

}  // namespace detail

// The signals must have been built in this same `fbb`, as their offsets mean nothing in another
// builder. The list itself comes back sorted by semantic.
SignalFrameOffset BuildSignalFrameFromSignals(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                              StateChangesOffset stateChanges, SignalList& signals) {
  return detail::MakeSignalFrame(fbb, counter, timestamp, stateChanges, signals);
}

StateChangesOffset NestStateChanges(flatbuffers::FlatBufferBuilder& fbb, gsl::span<const uint8_t> sizePrefixedBuffer,
                                    std::size_t minimumAlignment) {
  // This pads for the vector created next, so it must come directly before CreateVector and with
  // the same size. Without it a byte vector would get no more than its length word's alignment,
  // too little for 8-byte values inside the nested buffer.
  fbb.ForceVectorAlignment(sizePrefixedBuffer.size(), sizeof(uint8_t), minimumAlignment);
  return fbb.CreateVector(sizePrefixedBuffer.data(), sizePrefixedBuffer.size());
}

const Serialization::SignalFrame* ReadSignalFrame(gsl::span<const uint8_t> sizePrefixedBuffer) {
  // A length word and a root offset at least; anything shorter holds no frame.
  if (sizePrefixedBuffer.size() < 2 * sizeof(flatbuffers::uoffset_t)) {
    return nullptr;
  }
  return Serialization::GetSizePrefixedSignalFrame(sizePrefixedBuffer.data());
}

const Serialization::SignalFrame* ReadSignalFrame(SignalFrame& slot) { return ReadSignalFrame(slot.GetBuffer()); }

const ParameterSet* GetStateChanges(const Serialization::SignalFrame* frame) {
  if (frame == nullptr) {
    return nullptr;
  }
  const auto* bytes = frame->state_changes();
  if (bytes == nullptr || bytes->size() < 2 * sizeof(flatbuffers::uoffset_t)) {
    return nullptr;
  }
  return Serialization::GetSizePrefixedParameterSet(bytes->data());
}

// With only a pointer there is no length to test, so the caller must pass a complete frame. The
// linear scan does not depend on the signals being sorted.
const Signal* GetSignal(const uint8_t* sizePrefixedFrame, uint32_t signalSemantic) {
  if (sizePrefixedFrame == nullptr) {
    return nullptr;
  }
  const auto* signals = Serialization::GetSizePrefixedSignalFrame(sizePrefixedFrame)->signals();
  if (signals == nullptr) {
    return nullptr;
  }
  for (const Signal* signal : *signals) {
    if (signal->semantic() == signalSemantic) {
      return signal;
    }
  }
  return nullptr;
}

// If two signals have semantic 7, the first holding array 1 and the second array 2, a search for
// (7, 2) passes over the first and returns the second's array. A matching entry that has no data
// gives null, just like a missing one.
const VariantArray* FindVariantArray(const Serialization::SignalFrame* frame, uint32_t signalSemantic,
                                     uint32_t arraySemantic) {
  if (frame == nullptr || frame->signals() == nullptr) {
    return nullptr;
  }
  for (const Signal* signal : *frame->signals()) {
    if (signal->semantic() != signalSemantic || signal->arrays() == nullptr) {
      continue;
    }
    for (const SignalArray* array : *signal->arrays()) {
      if (array->semantic() == arraySemantic) {
        return array->data();
      }
    }
  }
  return nullptr;
}

}  // namespace Halvex::Corvane
