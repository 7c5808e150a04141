#pragma once
// Builders and readers of frames (Serialization::SignalFrame) for nodes.
//
// Writing the output slot:
//   WriteSignalFrame(frames[outputIndex], [&](flatbuffers::FlatBufferBuilder& fbb) {
//     return BuildSignalFrame(fbb, {2, bins}, counter, timestamp, kSignal, kArray, samples);
//   });
// WriteSignalFrame builds the frame in the slot's spare builder (its memory
// stays), finishes it size-prefixed, swaps it in and counts the write. The other frame builders drop in
// the same way:
//   BuildSignalFrameMultiArray<float, uint32_t>(fbb, counter, timestamp, stateChanges, kSignal,
//                                               kArrayA, {n}, floats, kArrayB, {1}, ids);
//   BuildSignalFrameMultiArray(fbb, counter, timestamp, 0, kSignal,
//                              ArrayEntry<float>{kArrayA, {2, n}, floats}, ...);
//   GenerateSignalFrame(fbb, {rows, cols}, counter, timestamp, kSignal, kArray,
//                       [](uint64_t i) { return float(i); });
//   SignalList signals;
//   AppendSignal(signals, fbb, kSignalA, kArrayA, {n}, floats, kArrayB, {1}, ids);
//   AppendSignal(signals, fbb, kSignalB, kArrayC, {m}, more);
//   return BuildSignalFrameFromSignals(fbb, counter, timestamp, 0, signals);
// Shapes are braced lists of any integer type, or containers / iterator
// ranges of integers; a dimension outside 0..65535 is refused, more than 8
// dimensions (or 8 signals) throw FixedListOverflow, and data shorter than
// the shape's product throw "shape > size". Data are
// gsl::span, std::vector, std::array or C arrays; the element type is deduced
// or given as the template argument. State changes are an offset from
// createStateChanges (Core/FrameConfig.h) or 0.
//
// Reading an input slot:
//   const auto* frame = ReadSignalFrame(frames[inputIndices[0]]);  // null when never written
//   auto [shape, data] = GetSignalHelper<float>(frame, kSignal, kArray);  // both null if absent
//   gsl::span<const float> values = VectorSpan(data);
// GetSignalHelper throws "Semantic has bad datatype." when the array holds
// another element type. Bool arrays are read as uint8_t from either of the
// two vectors writers use for them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "Core/FixedList.h"
#include "Core/Schema.h"
#include "Core/SignalFrameSlot.h"

namespace Halvex::Corvane {

constexpr std::size_t kMaxShapeDimensions = 8;
constexpr std::size_t kMaxSignalsPerFrame = 8;

using ShapeList = FixedList<uint16_t, kMaxShapeDimensions>;
using StateChangesOffset = flatbuffers::Offset<flatbuffers::Vector<uint8_t>>;
using SignalFrameOffset = flatbuffers::Offset<Serialization::SignalFrame>;

// One dimension of a shape. Shape entries are 16 bits wide; a value that
// does not fit is refused instead of being stored wrapped.
class ShapeDimension {
 public:
  template <typename Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
  ShapeDimension(Int value) : value_(Checked(value)) {}  // NOLINT: implicit on purpose, for braced shapes

  uint16_t Value() const { return value_; }

 private:
  template <typename Int>
  static uint16_t Checked(Int value) {
    if constexpr (std::is_signed_v<Int>) {
      if (value < 0) {
        ThrowOutOfRange();
      }
    }
    if (static_cast<uint64_t>(value) > UINT16_MAX) {
      ThrowOutOfRange();
    }
    return static_cast<uint16_t>(value);
  }
  [[noreturn]] static void ThrowOutOfRange();

  uint16_t value_;
};

// The dimensions of an array, outermost first (row-major data).
class ArrayShape {
 public:
  ArrayShape() = default;
  ArrayShape(std::initializer_list<ShapeDimension> dimensions) {
    for (const auto& dimension : dimensions) {
      dimensions_.push_back(dimension.Value());
    }
  }
  template <typename Iterator, std::enable_if_t<!std::is_integral_v<Iterator>, int> = 0>
  ArrayShape(Iterator first, Iterator last) {
    for (; first != last; ++first) {
      dimensions_.push_back(ShapeDimension(*first).Value());
    }
  }
  template <
      typename Range,
      std::enable_if_t<std::is_integral_v<std::decay_t<decltype(*std::begin(std::declval<const Range&>()))>>, int> = 0>
  ArrayShape(const Range& dimensions) : ArrayShape(std::begin(dimensions), std::end(dimensions)) {}  // NOLINT: implicit

  const ShapeList& Dimensions() const { return dimensions_; }
  // Product of the dimensions (1 for none); saturates at UINT64_MAX so a
  // shape too large for any buffer never passes a size check by wrapping.
  uint64_t ElementCount() const;

 private:
  ShapeList dimensions_;
};

// How each element type is stored in a VariantArray.
template <typename T>
struct ElementTraits;

#define CORVANE_ELEMENT_TRAITS(CppType, StoredType, TypeName, Field, Accessor)               \
  template <>                                                                                \
  struct ElementTraits<CppType> {                                                            \
    using Stored = StoredType;                                                               \
    static constexpr Serialization::DataType type = Serialization::DataType::TypeName;       \
    static constexpr flatbuffers::voffset_t field = Serialization::VariantArray::VT_##Field; \
    static auto Data(const Serialization::VariantArray& array) { return array.Accessor(); }  \
  };
CORVANE_ELEMENT_TRAITS(bool, uint8_t, Bool, BOOL_DATA, bool_data)
CORVANE_ELEMENT_TRAITS(uint32_t, uint32_t, UInt32, UINT32_DATA, uint32_data)
CORVANE_ELEMENT_TRAITS(int32_t, int32_t, Int32, INT32_DATA, int32_data)
CORVANE_ELEMENT_TRAITS(float, float, Float32, FLOAT_DATA, float_data)
CORVANE_ELEMENT_TRAITS(double, double, Double, DOUBLE_DATA, double_data)
CORVANE_ELEMENT_TRAITS(Serialization::ComplexFloat, Serialization::ComplexFloat, ComplexFloat, COMPLEX_DATA,
                       complex_data)
CORVANE_ELEMENT_TRAITS(uint8_t, uint8_t, UInt8, UINT8_DATA, uint8_data)
CORVANE_ELEMENT_TRAITS(uint16_t, uint16_t, UInt16, UINT16_DATA, uint16_data)
CORVANE_ELEMENT_TRAITS(int16_t, int16_t, Int16, INT16_DATA, int16_data)
#undef CORVANE_ELEMENT_TRAITS

// Marks "take the element type from the data argument".
struct DeduceElement {};

// One array of the entry form of BuildSignalFrameMultiArray: only the first
// shape-product elements are stored, and bool goes to `uint8_data`.
template <typename T>
struct ArrayEntry {
  uint32_t semantic = 0;
  ArrayShape shape;
  gsl::span<const T> data;
};

template <typename Table>
struct KeyedOffset {
  uint32_t key = 0;
  flatbuffers::Offset<Table> offset;
};

// The signals of a frame under construction (AppendSignal).
using SignalList = FixedList<KeyedOffset<Serialization::Signal>, kMaxSignalsPerFrame>;

namespace detail {

template <typename Data>
using RangeElement = std::remove_cv_t<std::remove_reference_t<decltype(*std::data(std::declval<const Data&>()))>>;
template <typename T, typename Data>
using ElementOf = std::conditional_t<std::is_same_v<T, DeduceElement>, RangeElement<Data>, T>;

template <typename T, typename Data>
gsl::span<const ElementOf<T, Data>> AsSpan(const Data& data) {
  return {std::data(data), std::size(data)};
}

template <typename T>
struct ArrayTriple {
  uint32_t semantic;
  const ArrayShape& shape;
  gsl::span<const T> data;
};
template <typename T, typename Data>
ArrayTriple<ElementOf<T, Data>> Triple(uint32_t semantic, const ArrayShape& shape, const Data& data) {
  return {semantic, shape, AsSpan<T>(data)};
}

flatbuffers::Offset<flatbuffers::Vector<uint16_t>> WriteShape(flatbuffers::FlatBufferBuilder& fbb,
                                                              const ArrayShape& shape);
void CheckShapeFits(const ArrayShape& shape, std::size_t elementCount);
flatbuffers::Offset<Serialization::VariantArray> MakeVariantArray(
    flatbuffers::FlatBufferBuilder& fbb, Serialization::DataType type,
    flatbuffers::Offset<flatbuffers::Vector<uint16_t>> shape, flatbuffers::voffset_t field,
    flatbuffers::uoffset_t data);

template <typename T>
flatbuffers::uoffset_t WriteData(flatbuffers::FlatBufferBuilder& fbb, const T* data, std::size_t count) {
  if constexpr (std::is_same_v<T, Serialization::ComplexFloat>) {
    return fbb.CreateVectorOfStructs(data, count).o;
  } else if constexpr (std::is_same_v<T, bool>) {
    return fbb.CreateVector(reinterpret_cast<const uint8_t*>(data), count).o;
  } else {
    return fbb.CreateVector(data, count).o;
  }
}

// Writes the offsets sorted by key (unsigned ascending; equal keys keep
// their order) as one vector. Insertion sort: the lists hold a handful of
// entries, and unlike std::stable_sort it never allocates.
template <typename Table>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Table>>> WriteSortedByKey(
    flatbuffers::FlatBufferBuilder& fbb, gsl::span<KeyedOffset<Table>> entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const KeyedOffset<Table> entry = entries[i];
    std::size_t j = i;
    for (; j > 0 && entries[j - 1].key > entry.key; --j) {
      entries[j] = entries[j - 1];
    }
    entries[j] = entry;
  }
  fbb.StartVector(entries.size(), sizeof(flatbuffers::uoffset_t));
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    fbb.PushElement(it->offset);
  }
  return flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Table>>>(fbb.EndVector(entries.size()));
}

flatbuffers::Offset<Serialization::Signal> MakeSignal(flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic,
                                                      gsl::span<KeyedOffset<Serialization::SignalArray>> arrays);
SignalFrameOffset MakeSignalFrame(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                  StateChangesOffset stateChanges,
                                  gsl::span<KeyedOffset<Serialization::Signal>> signals);

}  // namespace detail

// A VariantArray of `data` with `shape`. Every element of `data` is stored,
// even beyond the shape's product; fewer elements than the product throw
// std::runtime_error "shape > size". Bool values go to `bool_data`.
template <typename T = DeduceElement, typename Data>
flatbuffers::Offset<Serialization::VariantArray> BuildVariantArray(flatbuffers::FlatBufferBuilder& fbb,
                                                                   const ArrayShape& shape, const Data& data) {
  using Element = detail::ElementOf<T, Data>;
  const auto values = detail::AsSpan<T>(data);
  detail::CheckShapeFits(shape, values.size());
  const auto shapeOffset = detail::WriteShape(fbb, shape);
  const auto dataOffset = detail::WriteData(fbb, values.data(), values.size());
  return detail::MakeVariantArray(fbb, ElementTraits<Element>::type, shapeOffset, ElementTraits<Element>::field,
                                  dataOffset);
}

// The same with the dimensions given as an iterator range (of any integer type).
template <typename T = DeduceElement, typename Iterator, typename Data>
flatbuffers::Offset<Serialization::VariantArray> BuildVariantArray(flatbuffers::FlatBufferBuilder& fbb,
                                                                   Iterator firstDimension, Iterator lastDimension,
                                                                   const Data& data) {
  return BuildVariantArray<T>(fbb, ArrayShape(firstDimension, lastDimension), data);
}

// The SignalArray of one entry: exactly the shape's product of elements,
// taken from the front of the entry's data; bool is stored in `uint8_data`.
template <typename T>
flatbuffers::Offset<Serialization::SignalArray> BuildVariantArrayFromEntry(flatbuffers::FlatBufferBuilder& fbb,
                                                                           const ArrayEntry<T>& entry) {
  detail::CheckShapeFits(entry.shape, entry.data.size());
  const auto count = static_cast<std::size_t>(entry.shape.ElementCount());
  const auto shapeOffset = detail::WriteShape(fbb, entry.shape);
  flatbuffers::uoffset_t dataOffset = 0;
  flatbuffers::voffset_t field = ElementTraits<T>::field;
  if constexpr (std::is_same_v<T, bool>) {
    dataOffset = detail::WriteData(fbb, reinterpret_cast<const uint8_t*>(entry.data.data()), count);
    field = Serialization::VariantArray::VT_UINT8_DATA;
  } else {
    dataOffset = detail::WriteData(fbb, entry.data.data(), count);
  }
  const auto array = detail::MakeVariantArray(fbb, ElementTraits<T>::type, shapeOffset, field, dataOffset);
  return Serialization::CreateKeyedTable<Serialization::SignalArray>(fbb, entry.semantic, array);
}

namespace detail {

template <typename T>
KeyedOffset<Serialization::SignalArray> BuildSignalArray(flatbuffers::FlatBufferBuilder& fbb,
                                                         const ArrayTriple<T>& triple) {
  const auto array = BuildVariantArray<T>(fbb, triple.shape, triple.data);
  return {triple.semantic, Serialization::CreateKeyedTable<Serialization::SignalArray>(fbb, triple.semantic, array)};
}
template <typename T>
KeyedOffset<Serialization::SignalArray> BuildSignalArray(flatbuffers::FlatBufferBuilder& fbb,
                                                         const ArrayEntry<T>& entry) {
  return {entry.semantic, BuildVariantArrayFromEntry(fbb, entry)};
}

// Builds the arrays in the order given, then one signal holding them sorted.
template <typename... Arrays>
flatbuffers::Offset<Serialization::Signal> BuildSignal(flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic,
                                                       const Arrays&... arrays) {
  std::array<KeyedOffset<Serialization::SignalArray>, sizeof...(Arrays)> built{{BuildSignalArray(fbb, arrays)...}};
  return MakeSignal(fbb, signalSemantic, built);
}

template <typename... Arrays>
SignalFrameOffset BuildSingleSignalFrame(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                         StateChangesOffset stateChanges, uint32_t signalSemantic,
                                         const Arrays&... arrays) {
  std::array<KeyedOffset<Serialization::Signal>, 1> signal{
      {{signalSemantic, BuildSignal(fbb, signalSemantic, arrays...)}}};
  return MakeSignalFrame(fbb, counter, timestamp, stateChanges, signal);
}

template <typename... Arrays>
void AppendBuiltSignal(SignalList& signals, flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic,
                       const Arrays&... arrays) {
  if (signals.size() == signals.capacity()) {
    throw FixedListOverflow();  // before building, so a refused signal leaves nothing behind
  }
  signals.push_back({signalSemantic, BuildSignal(fbb, signalSemantic, arrays...)});
}

}  // namespace detail

// A frame of one signal with one array (all elements of `data` stored).
template <typename T = DeduceElement, typename Data>
SignalFrameOffset BuildSignalFrame(flatbuffers::FlatBufferBuilder& fbb, const ArrayShape& shape, uint32_t counter,
                                   uint64_t timestamp, uint32_t signalSemantic, uint32_t arraySemantic,
                                   const Data& data, StateChangesOffset stateChanges = 0) {
  return detail::BuildSingleSignalFrame(fbb, counter, timestamp, stateChanges, signalSemantic,
                                        detail::Triple<T>(arraySemantic, shape, data));
}

// A frame of one signal with several arrays, each given as (array semantic,
// shape, data); the arrays are stored sorted by semantic. Element types may
// be given in order as template arguments or deduced from the data.
template <typename T1 = DeduceElement, typename D1>
SignalFrameOffset BuildSignalFrameMultiArray(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                             StateChangesOffset stateChanges, uint32_t signalSemantic, uint32_t a1,
                                             const ArrayShape& s1, const D1& d1) {
  return detail::BuildSingleSignalFrame(fbb, counter, timestamp, stateChanges, signalSemantic,
                                        detail::Triple<T1>(a1, s1, d1));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename D1, typename D2>
SignalFrameOffset BuildSignalFrameMultiArray(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                             StateChangesOffset stateChanges, uint32_t signalSemantic, uint32_t a1,
                                             const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2,
                                             const D2& d2) {
  return detail::BuildSingleSignalFrame(fbb, counter, timestamp, stateChanges, signalSemantic,
                                        detail::Triple<T1>(a1, s1, d1), detail::Triple<T2>(a2, s2, d2));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename T3 = DeduceElement, typename D1,
          typename D2, typename D3>
SignalFrameOffset BuildSignalFrameMultiArray(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                             StateChangesOffset stateChanges, uint32_t signalSemantic, uint32_t a1,
                                             const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2,
                                             const D2& d2, uint32_t a3, const ArrayShape& s3, const D3& d3) {
  return detail::BuildSingleSignalFrame(fbb, counter, timestamp, stateChanges, signalSemantic,
                                        detail::Triple<T1>(a1, s1, d1), detail::Triple<T2>(a2, s2, d2),
                                        detail::Triple<T3>(a3, s3, d3));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename T3 = DeduceElement,
          typename T4 = DeduceElement, typename D1, typename D2, typename D3, typename D4>
SignalFrameOffset BuildSignalFrameMultiArray(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                             StateChangesOffset stateChanges, uint32_t signalSemantic, uint32_t a1,
                                             const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2,
                                             const D2& d2, uint32_t a3, const ArrayShape& s3, const D3& d3, uint32_t a4,
                                             const ArrayShape& s4, const D4& d4) {
  return detail::BuildSingleSignalFrame(fbb, counter, timestamp, stateChanges, signalSemantic,
                                        detail::Triple<T1>(a1, s1, d1), detail::Triple<T2>(a2, s2, d2),
                                        detail::Triple<T3>(a3, s3, d3), detail::Triple<T4>(a4, s4, d4));
}

// The entry form: ArrayEntry records, each stored as BuildVariantArrayFromEntry does.
template <typename... Ts>
SignalFrameOffset BuildSignalFrameMultiArray(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                             StateChangesOffset stateChanges, uint32_t signalSemantic,
                                             const ArrayEntry<Ts>&... entries) {
  static_assert(sizeof...(Ts) > 0, "a signal needs at least one array");
  return detail::BuildSingleSignalFrame(fbb, counter, timestamp, stateChanges, signalSemantic, entries...);
}

// A frame of one signal with one array of shape's-product elements, element
// i being generator(i) (i counts up from 0); the element type is the
// generator's result type.
template <typename G>
SignalFrameOffset GenerateSignalFrame(flatbuffers::FlatBufferBuilder& fbb, const ArrayShape& shape, uint32_t counter,
                                      uint64_t timestamp, uint32_t signalSemantic, uint32_t arraySemantic, G generator,
                                      StateChangesOffset stateChanges = 0) {
  using Element = std::decay_t<std::invoke_result_t<G&, uint64_t>>;
  using Stored = typename ElementTraits<Element>::Stored;
  const uint64_t count = shape.ElementCount();
  if (count > FLATBUFFERS_MAX_BUFFER_SIZE / sizeof(Stored)) {
    throw std::runtime_error("shape too large");
  }
  const auto shapeOffset = detail::WriteShape(fbb, shape);
  Stored* out = nullptr;
  flatbuffers::uoffset_t dataOffset = 0;
  if constexpr (std::is_scalar_v<Stored>) {
    dataOffset = fbb.CreateUninitializedVector(static_cast<std::size_t>(count), &out).o;
  } else {
    dataOffset = fbb.CreateUninitializedVectorOfStructs(static_cast<std::size_t>(count), &out).o;
  }
  for (uint64_t i = 0; i < count; ++i) {
    out[i] = static_cast<Stored>(generator(i));
  }
  const auto array = detail::MakeVariantArray(fbb, ElementTraits<Element>::type, shapeOffset,
                                              ElementTraits<Element>::field, dataOffset);
  std::array<KeyedOffset<Serialization::SignalArray>, 1> arrays{
      {{arraySemantic, Serialization::CreateKeyedTable<Serialization::SignalArray>(fbb, arraySemantic, array)}}};
  std::array<KeyedOffset<Serialization::Signal>, 1> signal{
      {{signalSemantic, detail::MakeSignal(fbb, signalSemantic, arrays)}}};
  return detail::MakeSignalFrame(fbb, counter, timestamp, stateChanges, signal);
}

// Builds one signal from (array semantic, shape, data) triples and appends
// it to `signals`; a ninth signal throws FixedListOverflow. Finish the frame
// with BuildSignalFrameFromSignals.
template <typename T1 = DeduceElement, typename D1>
void AppendSignal(SignalList& signals, flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic, uint32_t a1,
                  const ArrayShape& s1, const D1& d1) {
  detail::AppendBuiltSignal(signals, fbb, signalSemantic, detail::Triple<T1>(a1, s1, d1));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename D1, typename D2>
void AppendSignal(SignalList& signals, flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic, uint32_t a1,
                  const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2, const D2& d2) {
  detail::AppendBuiltSignal(signals, fbb, signalSemantic, detail::Triple<T1>(a1, s1, d1),
                            detail::Triple<T2>(a2, s2, d2));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename T3 = DeduceElement, typename D1,
          typename D2, typename D3>
void AppendSignal(SignalList& signals, flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic, uint32_t a1,
                  const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2, const D2& d2, uint32_t a3,
                  const ArrayShape& s3, const D3& d3) {
  detail::AppendBuiltSignal(signals, fbb, signalSemantic, detail::Triple<T1>(a1, s1, d1),
                            detail::Triple<T2>(a2, s2, d2), detail::Triple<T3>(a3, s3, d3));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename T3 = DeduceElement,
          typename T4 = DeduceElement, typename D1, typename D2, typename D3, typename D4>
void AppendSignal(SignalList& signals, flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic, uint32_t a1,
                  const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2, const D2& d2, uint32_t a3,
                  const ArrayShape& s3, const D3& d3, uint32_t a4, const ArrayShape& s4, const D4& d4) {
  detail::AppendBuiltSignal(signals, fbb, signalSemantic, detail::Triple<T1>(a1, s1, d1),
                            detail::Triple<T2>(a2, s2, d2), detail::Triple<T3>(a3, s3, d3),
                            detail::Triple<T4>(a4, s4, d4));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename T3 = DeduceElement,
          typename T4 = DeduceElement, typename T5 = DeduceElement, typename D1, typename D2, typename D3, typename D4,
          typename D5>
void AppendSignal(SignalList& signals, flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic, uint32_t a1,
                  const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2, const D2& d2, uint32_t a3,
                  const ArrayShape& s3, const D3& d3, uint32_t a4, const ArrayShape& s4, const D4& d4, uint32_t a5,
                  const ArrayShape& s5, const D5& d5) {
  detail::AppendBuiltSignal(signals, fbb, signalSemantic, detail::Triple<T1>(a1, s1, d1),
                            detail::Triple<T2>(a2, s2, d2), detail::Triple<T3>(a3, s3, d3),
                            detail::Triple<T4>(a4, s4, d4), detail::Triple<T5>(a5, s5, d5));
}
template <typename T1 = DeduceElement, typename T2 = DeduceElement, typename T3 = DeduceElement,
          typename T4 = DeduceElement, typename T5 = DeduceElement, typename T6 = DeduceElement, typename D1,
          typename D2, typename D3, typename D4, typename D5, typename D6>
void AppendSignal(SignalList& signals, flatbuffers::FlatBufferBuilder& fbb, uint32_t signalSemantic, uint32_t a1,
                  const ArrayShape& s1, const D1& d1, uint32_t a2, const ArrayShape& s2, const D2& d2, uint32_t a3,
                  const ArrayShape& s3, const D3& d3, uint32_t a4, const ArrayShape& s4, const D4& d4, uint32_t a5,
                  const ArrayShape& s5, const D5& d5, uint32_t a6, const ArrayShape& s6, const D6& d6) {
  detail::AppendBuiltSignal(signals, fbb, signalSemantic, detail::Triple<T1>(a1, s1, d1),
                            detail::Triple<T2>(a2, s2, d2), detail::Triple<T3>(a3, s3, d3),
                            detail::Triple<T4>(a4, s4, d4), detail::Triple<T5>(a5, s5, d5),
                            detail::Triple<T6>(a6, s6, d6));
}

// Writes the frame of the appended signals, sorted by signal semantic.
SignalFrameOffset BuildSignalFrameFromSignals(flatbuffers::FlatBufferBuilder& fbb, uint32_t counter, uint64_t timestamp,
                                              StateChangesOffset stateChanges, SignalList& signals);

// Copies a finished size-prefixed ParameterSet buffer (length word
// included) into `fbb` as a frame's state-changes vector, aligned so that
// the nested buffer can be read in place.
StateChangesOffset NestStateChanges(flatbuffers::FlatBufferBuilder& fbb, gsl::span<const uint8_t> sizePrefixedBuffer,
                                    std::size_t minimumAlignment);

// Writes a frame into a slot: clear the spare builder (memory kept), build,
// finish size-prefixed, swap it with the slot's builder, count the write.
// The slot's previous frame stays intact while `build` runs, so a node that
// writes the slot it reads (in place) can read its input throughout; a
// `build` that throws leaves the slot as it was. `build` takes the builder
// and returns the root offset.
template <typename Build>
void WriteSignalFrame(SignalFrame& slot, Build&& build) {
  flatbuffers::FlatBufferBuilder& spare = slot.spare;
  spare.Clear();
  const auto root = std::forward<Build>(build)(spare);
  spare.FinishSizePrefixed(root);
  slot.builder.Swap(spare);
  slot.MarkWritten();
}

// --- Readers. Frames are not verified; they come from inside the flow. ---

// The frame of a slot or of size-prefixed bytes; null when empty.
const Serialization::SignalFrame* ReadSignalFrame(SignalFrame& slot);
const Serialization::SignalFrame* ReadSignalFrame(gsl::span<const uint8_t> sizePrefixedBuffer);

// The root of the frame's state changes; null when the frame carries none.
const Serialization::ParameterSet* GetStateChanges(const Serialization::SignalFrame* frame);

// First signal with the semantic in a size-prefixed frame buffer, or null.
const Serialization::Signal* GetSignal(const uint8_t* sizePrefixedFrame, uint32_t signalSemantic);

// The first matching array, scanning signals and arrays front to back;
// a matching signal without the array does not end the search.
const Serialization::VariantArray* FindVariantArray(const Serialization::SignalFrame* frame, uint32_t signalSemantic,
                                                    uint32_t arraySemantic);

template <typename FB_T>
struct SignalAccessor {
  using data_type =
      std::conditional_t<std::is_scalar_v<FB_T>, flatbuffers::Vector<FB_T>, flatbuffers::Vector<const FB_T*>>;
  // (shape, data) views into the frame buffer; null when absent.
  using acc_type = std::pair<const flatbuffers::Vector<uint16_t>*, const data_type*>;
};

namespace detail {
template <typename T>
auto DataVector(const Serialization::VariantArray& array) {
  if constexpr (std::is_same_v<T, bool>) {
    // Builders put Bool values in either vector; take whichever is there.
    return array.uint8_data() != nullptr ? array.uint8_data() : array.bool_data();
  } else {
    return ElementTraits<T>::Data(array);
  }
}
[[noreturn]] void ThrowBadDataType();
}  // namespace detail

// ArrayShape and data of an array whose element type must be T (bool reads as
// uint8_t); both null when not found; another stored type throws
// std::runtime_error "Semantic has bad datatype.".
template <typename T, typename FB_T = typename ElementTraits<T>::Stored>
typename SignalAccessor<FB_T>::acc_type GetSignalHelper(const Serialization::SignalFrame* frame,
                                                        uint32_t signalSemantic, uint32_t arraySemantic) {
  static_assert(std::is_same_v<FB_T, typename ElementTraits<T>::Stored>, "FB_T is the stored element of T");
  const auto* array = FindVariantArray(frame, signalSemantic, arraySemantic);
  if (array == nullptr) {
    return {nullptr, nullptr};
  }
  if (array->type() != ElementTraits<T>::type) {
    detail::ThrowBadDataType();
  }
  return {array->shape(), detail::DataVector<T>(*array)};
}

// A vector of the buffer as a span; empty for null.
template <typename T>
gsl::span<const T> VectorSpan(const flatbuffers::Vector<T>* vector) {
  if (vector == nullptr) {
    return {};
  }
  return {vector->data(), vector->size()};
}
template <typename T>
gsl::span<const T> VectorSpan(const flatbuffers::Vector<const T*>* vector) {
  if (vector == nullptr) {
    return {};
  }
  return {reinterpret_cast<const T*>(vector->Data()), vector->size()};
}

}  // namespace Halvex::Corvane
