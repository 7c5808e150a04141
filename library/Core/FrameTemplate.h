#pragma once
// Frames of one layout written over and over, such as a row per range bin:
// the first is built in full and its bytes kept; every later frame of the
// same layout (signal, array semantics in order, element types, shapes, no
// state changes, counter and timestamp zero or not as before) is a copy of
// those bytes with the counter, timestamp and array values written over
// them (in the slot's own buffer when it still holds the last such frame).
// The bytes are those a full build gives; the builder's tables, vtables and
// shapes are not made again for every row.
//   rows_.Write(frames[output], counter, timestamp, announce ? &geometry_ : nullptr, kSignal,
//               ArrayEntry<int32_t>{kBin, {1}, bin}, ArrayEntry<float>{kRow, {1, n}, row});
// A frame that announces a geometry (its state changes) is always built in
// full and not kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <gsl/span>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

class FrameTemplate {
 public:
  // Writes the frame BuildSignalFrameMultiArray makes of the entries (with
  // the geometry's state changes when `announce` is set), counting the write.
  template <typename... Ts>
  void Write(SignalFrame& slot, uint32_t counter, uint64_t timestamp, const frameConfig* announce,
             uint32_t signalSemantic, const ArrayEntry<Ts>&... entries) {
    static_assert(sizeof...(Ts) > 0, "a signal needs at least one array");
    static_assert(sizeof...(Ts) <= kMaxArrays, "more arrays than a template keeps");
    const std::array<ArrayValues, sizeof...(Ts)> arrays{{Values(entries)...}};
    if (announce == nullptr && Fits(counter, timestamp, signalSemantic, arrays)) {
      Patch(slot, counter, timestamp, arrays);
      return;
    }
    WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
      const auto stateChanges = announce != nullptr ? createStateChanges(fbb, *announce) : StateChangesOffset{};
      return BuildSignalFrameMultiArray(fbb, counter, timestamp, stateChanges, signalSemantic, entries...);
    });
    if (announce == nullptr) {
      Keep(slot.GetBuffer(), signalSemantic, arrays);
    }
  }

 private:
  // One array's layout and the values it is to hold.
  struct ArrayValues {
    uint32_t semantic;
    Serialization::DataType type;
    flatbuffers::voffset_t field;
    const ShapeList* shape;
    const uint8_t* data;
    std::size_t available;  // elements in `data`
    std::size_t elementBytes;
  };
  // Where an array's values lie in the kept bytes.
  struct KeptArray {
    uint32_t semantic;
    Serialization::DataType type;
    ShapeList shape;
    std::size_t count;
    std::size_t offset;
    std::size_t bytes;
  };
  // A run of kept bytes that no write changes.
  struct Span {
    std::size_t offset;
    std::size_t bytes;
  };
  static constexpr std::size_t kNoField = static_cast<std::size_t>(-1);
  static constexpr std::size_t kMaxArrays = 8;

  template <typename T>
  static ArrayValues Values(const ArrayEntry<T>& entry) {
    // Bool values go to the uint8 vector, as the entry form stores them.
    const flatbuffers::voffset_t field = std::is_same_v<T, bool>
                                             ? static_cast<flatbuffers::voffset_t>(Serialization::VariantArray::VT_UINT8_DATA)
                                             : ElementTraits<T>::field;
    return {entry.semantic,
            ElementTraits<T>::type,
            field,
            &entry.shape.Dimensions(),
            reinterpret_cast<const uint8_t*>(entry.data.data()),
            entry.data.size(),
            sizeof(typename ElementTraits<T>::Stored)};
  }

  bool Fits(uint32_t counter, uint64_t timestamp, uint32_t signalSemantic, gsl::span<const ArrayValues> arrays) const;
  void Patch(SignalFrame& slot, uint32_t counter, uint64_t timestamp, gsl::span<const ArrayValues> arrays);
  void Keep(gsl::span<const uint8_t> frame, uint32_t signalSemantic, gsl::span<const ArrayValues> arrays);
  void FindFixedSpans();
  // Whether `frame` holds the kept frame, whatever its values.
  bool HoldsKeptLayout(gsl::span<const uint8_t> frame) const;

  bool kept_ = false;
  std::vector<uint8_t> bytes_;  // size-prefixed
  uint32_t signalSemantic_ = 0;
  // Offsets of the counter and timestamp fields, kNoField when the kept
  // frame leaves them out (a zero value is not stored).
  std::size_t counterOffset_ = kNoField;
  std::size_t timestampOffset_ = kNoField;
  FixedList<KeptArray, kMaxArrays> arrays_;
  // Everything but the values: the bytes a slot must still hold for the
  // next frame to be written over its last one without a copy.
  FixedList<Span, kMaxArrays + 3> fixed_;
  // The slot frame this template wrote last, and the slot's write count
  // after it: while both hold, nothing else has written there since.
  const uint8_t* lastFrame_ = nullptr;
  int32_t lastWriteCount_ = 0;
};

}  // namespace Halvex::Corvane
