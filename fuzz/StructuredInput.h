#pragma once
// Fuzz bytes read as well-formed parameter sets and signal frames, so that
// the fuzzer spends its time in the nodes rather than in the verifier. Keys
// and semantics are raw 32-bit words: the fuzzer learns the ones the nodes
// look up from their comparisons. Shapes and data are taken as they come,
// disagreeing included, as in a damaged frame from a host.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Schema.h"

namespace Halvex::Fuzz {

// Takes bytes from the front; past the end everything reads as zero.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const size_t count = std::min(sizeof(T), size_ - offset_);
    std::memcpy(&value, data_ + offset_, count);
    offset_ += count;
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

namespace detail {

namespace S = Halvex::Serialization;

// Enough for a J9 frame of several thousand bins and channels.
constexpr size_t kMaxElements = size_t{1} << 18;
constexpr size_t kMaxStrings = 8;
constexpr uint8_t kTypeCount = static_cast<uint8_t>(S::DataType::MAX) + 1;

template <typename T>
flatbuffers::Offset<flatbuffers::Vector<T>> TakeVector(ByteReader& input, flatbuffers::FlatBufferBuilder& fbb,
                                                       size_t count) {
  std::vector<T> values(count);
  for (auto& value : values) {
    value = input.Take<T>();
  }
  return fbb.CreateVector(values);
}

inline flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> TakeStrings(
    ByteReader& input, flatbuffers::FlatBufferBuilder& fbb, size_t count) {
  std::vector<std::string> strings(std::min(count, kMaxStrings));
  for (auto& text : strings) {
    text.resize(input.Take<uint8_t>() % 32);
    for (auto& character : text) {
      character = input.Take<char>();
    }
  }
  return fbb.CreateVectorOfStrings(strings);
}

}  // namespace detail

// A form byte (type, bit 7: half the data the shape asks for), up to three
// 16-bit dimensions, then the elements.
inline flatbuffers::Offset<Serialization::VariantArray> TakeVariantArray(ByteReader& input,
                                                                        flatbuffers::FlatBufferBuilder& fbb) {
  namespace S = Serialization;
  using namespace detail;
  const auto form = input.Take<uint8_t>();
  const auto type = static_cast<S::DataType>((form & 0x7F) % kTypeCount);
  std::vector<uint16_t> shape(input.Take<uint8_t>() % 4);
  size_t elements = shape.empty() ? 0 : 1;
  for (auto& dimension : shape) {
    dimension = input.Take<uint16_t>();
    elements = std::min(elements * dimension, kMaxElements);
  }
  if ((form & 0x80) != 0) {
    elements /= 2;
  }
  const auto shapeOffset = fbb.CreateVector(shape);
  switch (type) {
    case S::DataType::Bool:
      return S::CreateVariantArray(fbb, type, shapeOffset, TakeVector<uint8_t>(input, fbb, elements));
    case S::DataType::UInt32:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, TakeVector<uint32_t>(input, fbb, elements));
    case S::DataType::Int32:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, TakeVector<int32_t>(input, fbb, elements));
    case S::DataType::Float32:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, 0, TakeVector<float>(input, fbb, elements));
    case S::DataType::Double:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, 0, 0, TakeVector<double>(input, fbb, elements));
    case S::DataType::ComplexFloat: {
      std::vector<S::ComplexFloat> values(elements);
      for (auto& value : values) {
        const auto real = input.Take<float>();
        value = S::ComplexFloat(real, input.Take<float>());
      }
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, 0, 0, 0, fbb.CreateVectorOfStructs(values));
    }
    case S::DataType::UInt8:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, 0, 0, 0, 0, TakeVector<uint8_t>(input, fbb, elements));
    case S::DataType::String:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, 0, 0, 0, 0, 0, TakeStrings(input, fbb, elements));
    case S::DataType::UInt16:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, 0, 0, 0, 0, 0, 0,
                                   TakeVector<uint16_t>(input, fbb, elements));
    case S::DataType::Int16:
      return S::CreateVariantArray(fbb, type, shapeOffset, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   TakeVector<int16_t>(input, fbb, elements));
  }
  return S::CreateVariantArray(fbb, type, shapeOffset);
}

// Up to `maxKeyed` (key, array) entries of a keyed table, sorted by key
// as readers look them up.
template <typename Table>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Table>>> TakeKeyedArrays(
    ByteReader& input, flatbuffers::FlatBufferBuilder& fbb, uint8_t maxKeyed) {
  std::vector<flatbuffers::Offset<Table>> entries(input.Take<uint8_t>() % (maxKeyed + 1));
  for (auto& entry : entries) {
    const auto key = input.Take<uint32_t>();
    entry = Serialization::CreateKeyedTable<Table>(fbb, key, TakeVariantArray(input, fbb));
  }
  return fbb.CreateVectorOfSortedTables(&entries);
}

// A size-prefixed ParameterSet of one section (`sectionKey`) with up to 8
// parameters.
inline std::vector<uint8_t> TakeParameterSet(ByteReader& input, uint32_t sectionKey) {
  namespace S = Serialization;
  flatbuffers::FlatBufferBuilder fbb;
  const auto parameters = TakeKeyedArrays<S::Parameter>(input, fbb, 8);
  std::vector<flatbuffers::Offset<S::ParameterSection>> sections{S::CreateParameterSection(fbb, sectionKey, parameters)};
  S::FinishSizePrefixed(fbb, S::CreateParameterSet(fbb, fbb.CreateVectorOfSortedTables(&sections)));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A size-prefixed SignalFrame: counter, timestamp, state changes (a
// parameter set of a section keyed by the input, or none), then up to three
// signals of up to four arrays each.
inline std::vector<uint8_t> TakeSignalFrame(ByteReader& input) {
  namespace S = Serialization;
  const auto counter = input.Take<uint32_t>();
  const auto timestamp = input.Take<uint64_t>();
  const auto stateSection = input.Take<uint32_t>();
  flatbuffers::FlatBufferBuilder fbb;
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> stateChanges;
  if (stateSection != 0) {
    stateChanges = fbb.CreateVector(TakeParameterSet(input, stateSection));
  }
  std::vector<flatbuffers::Offset<S::Signal>> signals(input.Take<uint8_t>() % 4);
  for (auto& signal : signals) {
    const auto semantic = input.Take<uint32_t>();
    signal = S::CreateSignal(fbb, semantic, TakeKeyedArrays<S::SignalArray>(input, fbb, 4));
  }
  S::FinishSizePrefixed(fbb, S::CreateSignalFrame(fbb, counter, timestamp, 0, stateChanges,
                                                  fbb.CreateVectorOfSortedTables(&signals)));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace Halvex::Fuzz
