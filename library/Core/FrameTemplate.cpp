/*
 * Rewrites frames of a fixed layout by changing only their values. Keep takes a fully built frame,
 * records where its counter, timestamp and array values lie, and derives the byte runs that stay
 * the same. For a later frame, Fits decides whether that record applies, and only then may Patch
 * write at the recorded offsets. Patch reuses the slot's own bytes if it can and otherwise copies
 * the kept ones in first.
 */
#include "Core/FrameTemplate.h"

#include <algorithm>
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
  // Arrays are compared by position, so the same arrays in another order do not fit. Data longer
  // than the shape is accepted; Patch copies only the kept number of bytes.
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const KeptArray& kept = arrays_[i];
    const ArrayValues& array = arrays[i];
    // Data shorter than the shape go to the full build, which refuses them.
    if (array.semantic != kept.semantic || array.type != kept.type || *array.shape != kept.shape ||
        array.available < kept.count) {
      return false;
    }
  }
  return true;
}

void FrameTemplate::Patch(SignalFrame& slot, uint32_t counter, uint64_t timestamp,
                          gsl::span<const ArrayValues> arrays) {
  // The row before was most likely this slot's last frame: then only its
  // values change, and no copy of the kept bytes is needed.
  const gsl::span<uint8_t> current = slot.GetMutableBuffer();
  // The same address alone proves little, as another writer may have used the slot's buffer since;
  // the write count tells the two cases apart.
  const bool untouched = current.data() == lastFrame_ && slot.writeCount == lastWriteCount_ &&
                         current.size() == bytes_.size();
  // The byte comparison runs only when the quick test fails, and the copy only when both do. A
  // different slot that already holds this layout is therefore patched without a copy.
  uint8_t* frame = untouched || HoldsKeptLayout(current) ? current.data() : slot.Store(bytes_).data();
  if (counterOffset_ != kNoField) {
    flatbuffers::WriteScalar(frame + counterOffset_, counter);
  }
  if (timestampOffset_ != kNoField) {
    flatbuffers::WriteScalar(frame + timestampOffset_, timestamp);
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    // An empty array may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (arrays_[i].bytes != 0) {
      std::memcpy(frame + arrays_[i].offset, arrays[i].data, arrays_[i].bytes);
    }
  }
  // Marked before the count is remembered below; the other way round, the next quick test would
  // fail.
  slot.MarkWritten();
  lastFrame_ = frame;
  lastWriteCount_ = slot.writeCount;
}

void FrameTemplate::Keep(gsl::span<const uint8_t> bytes, uint32_t signalSemantic,
                         gsl::span<const ArrayValues> arrays) {
  // Cleared first so that each early return below leaves no template, and the next write is a full
  // build again.
  kept_ = false;
  arrays_.clear();
  const Serialization::SignalFrame* frame = ReadSignalFrame(bytes);
  if (frame == nullptr || frame->state_changes() != nullptr) {
    return;
  }
  // Offsets count from the start of the size-prefixed bytes. A field that is not stored has a null
  // address and becomes kNoField.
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
    // The vector is viewed as bytes whatever its element type, but its stored length counts
    // elements. A float array of shape {1, 4} must report 4, and its values take 16 bytes.
    const auto count = static_cast<std::size_t>(ArrayShape(array.shape->begin(), array.shape->end()).ElementCount());
    if (values == nullptr || values->size() != count) {
      return;
    }
    arrays_.push_back(
        {array.semantic, array.type, *array.shape, count, offsetOf(values->Data()), count * array.elementBytes});
  }
  bytes_.assign(bytes.begin(), bytes.end());
  signalSemantic_ = signalSemantic;
  // Needs the bytes, the field offsets and the arrays of the new frame, so it runs after all of
  // them are set.
  FindFixedSpans();
  kept_ = true;
}

// Collects the gaps between the changing values. With 100 bytes, a counter at 20, a timestamp at
// 24 and 16 array bytes at 60, the fixed runs are 0 to 20, 32 to 60 and 76 to 100.
void FrameTemplate::FindFixedSpans() {
  FixedList<Span, kMaxArrays + 2> changing;
  for (const KeptArray& array : arrays_) {
    changing.push_back({array.offset, array.bytes});
  }
  if (counterOffset_ != kNoField) {
    changing.push_back({counterOffset_, sizeof(uint32_t)});
  }
  if (timestampOffset_ != kNoField) {
    changing.push_back({timestampOffset_, sizeof(uint64_t)});
  }
  // The walk below needs ascending offsets, and the order of the arrays says nothing about where
  // their values lie in the buffer.
  std::sort(changing.begin(), changing.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
  fixed_.clear();
  std::size_t start = 0;
  for (const Span& span : changing) {
    if (span.offset > start) {
      fixed_.push_back({start, span.offset - start});
    }
    start = std::max(start, span.offset + span.bytes);
  }
  if (start < bytes_.size()) {
    fixed_.push_back({start, bytes_.size() - start});
  }
}

bool FrameTemplate::HoldsKeptLayout(gsl::span<const uint8_t> frame) const {
  // Equal sizes also keep the comparisons below inside the frame, since the runs were measured on
  // the kept bytes.
  if (frame.size() != bytes_.size()) {
    return false;
  }
  return std::all_of(fixed_.begin(), fixed_.end(), [&](const Span& span) {
    return std::memcmp(frame.data() + span.offset, bytes_.data() + span.offset, span.bytes) == 0;
  });
}

}  // namespace Halvex::Corvane
