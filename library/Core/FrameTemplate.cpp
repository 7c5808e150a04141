#include "Core/FrameTemplate.h"

#include <cstring>

namespace Halvex::Corvane {

bool FrameTemplate::Fits(uint32_t counter, uint64_t timestamp, uint32_t signalSemantic,
                         gsl::span<const ArrayValues> arrays) const {
  // A zero counter or timestamp is left out of a built frame, a non-zero one
  // is stored: either way the layout would differ from the kept one.
  if (!kept_ || signalSemantic != signalSemantic_ || arrays.size() != arrays_.size() ||
      (counter != 0) != (counterOffset_ != kNoField) || (timestamp != 0) != (timestampOffset_ != kNoField)) {
    return false;
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const KeptArray& kept = arrays_[i];
    const ArrayValues& array = arrays[i];
    if (array.semantic != kept.semantic || array.type != kept.type || array.shape != kept.shape ||
        array.bytes != kept.bytes) {
      return false;
    }
  }
  return true;
}

void FrameTemplate::Patch(SignalFrame& slot, uint32_t counter, uint64_t timestamp,
                          gsl::span<const ArrayValues> arrays) const {
  uint8_t* frame = slot.Store(bytes_).data();
  if (counterOffset_ != kNoField) {
    flatbuffers::WriteScalar(frame + counterOffset_, counter);
  }
  if (timestampOffset_ != kNoField) {
    flatbuffers::WriteScalar(frame + timestampOffset_, timestamp);
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (arrays[i].bytes != 0) {
      std::memcpy(frame + arrays_[i].offset, arrays[i].data, arrays[i].bytes);
    }
  }
  slot.MarkWritten();
}

void FrameTemplate::Keep(gsl::span<const uint8_t> bytes, uint32_t signalSemantic,
                         gsl::span<const ArrayValues> arrays) {
  kept_ = false;
  arrays_.clear();
  const Serialization::SignalFrame* frame = ReadSignalFrame(bytes);
  if (frame == nullptr || frame->state_changes() != nullptr) {
    return;
  }
  const auto offsetOf = [&](const uint8_t* address) {
    return address != nullptr ? static_cast<std::size_t>(address - bytes.data()) : kNoField;
  };
  const auto* table = reinterpret_cast<const flatbuffers::Table*>(frame);  // generated tables are Tables
  counterOffset_ = offsetOf(table->GetAddressOf(Serialization::SignalFrame::VT_COUNTER));
  timestampOffset_ = offsetOf(table->GetAddressOf(Serialization::SignalFrame::VT_TIMESTAMP));
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const ArrayValues& array = arrays[i];
    // A semantic given twice would find the first array's values twice.
    for (std::size_t j = 0; j < i; ++j) {
      if (arrays[j].semantic == array.semantic) {
        return;
      }
    }
    const auto* stored = FindVariantArray(frame, signalSemantic, array.semantic);
    const auto* values = stored == nullptr ? nullptr
                                           : reinterpret_cast<const flatbuffers::Table*>(stored)
                                                 ->GetPointer<const flatbuffers::Vector<uint8_t>*>(array.field);
    if (values == nullptr || values->size() != array.count) {
      return;
    }
    arrays_.push_back({array.semantic, array.type, array.shape, offsetOf(values->Data()), array.bytes});
  }
  bytes_.assign(bytes.begin(), bytes.end());
  signalSemantic_ = signalSemantic;
  kept_ = true;
}

}  // namespace Halvex::Corvane
