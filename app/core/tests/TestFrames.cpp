/*
 * Serializes test data into size-prefixed FlatBuffers. buildFrame() turns nested signals and
 * arrays into a frame, and zoneStateChanges() makes a separate buffer whose bytes can be passed to
 * it as state changes. Both store their values through buildValues(), which derives the schema
 * type from the C++ element type. Everything is built from the inside out, since FlatBuffers needs
 * children finished before their parent table is begun.
 */
#include "TestFrames.h"

#include <type_traits>

#include "FrameReaders.h"

namespace Halvex::Testing {

namespace {

flatbuffers::Offset<S::VariantArray> buildValues(flatbuffers::FlatBufferBuilder& fbb, const Values& values) {
  return std::visit(
      [&fbb](const auto& data) {
        using T = typename std::decay_t<decltype(data)>::value_type;
        // The shape is one-dimensional and 16 bits wide, so a test array may hold at most 65535
        // elements.
        const uint16_t length = static_cast<uint16_t>(data.size());
        // Both vectors have to exist before the table builder below starts; FlatBuffers does not
        // allow creating them while a table is open.
        const auto shape = fbb.CreateVector(&length, 1);
        const auto vector = fbb.CreateVector(data);
        S::VariantArrayBuilder array(fbb);
        array.add_shape(shape);
        if constexpr (std::is_same_v<T, int32_t>) {
          array.add_type(S::DataType::Int32);
          array.add_int32_data(vector);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          array.add_type(S::DataType::UInt32);
          array.add_uint32_data(vector);
        } else if constexpr (std::is_same_v<T, float>) {
          array.add_type(S::DataType::Float32);
          array.add_float_data(vector);
        } else if constexpr (std::is_same_v<T, int16_t>) {
          array.add_type(S::DataType::Int16);
          array.add_int16_data(vector);
        } else {
          array.add_type(S::DataType::UInt16);
          array.add_uint16_data(vector);
        }
        return array.Finish();
      },
      values);
}

template <typename T>
flatbuffers::Offset<S::Parameter> scalarParameter(flatbuffers::FlatBufferBuilder& fbb, const char* name, T value) {
  // A scalar is stored as an array of one element, and T alone decides its stored type.
  return S::CreateParameter(fbb, fnv1a(name), buildValues(fbb, Values(std::vector<T>{value})));
}

}  // namespace

std::vector<uint8_t> buildFrame(const std::vector<TestSignal>& signals, uint32_t counter, uint64_t timestamp,
                                const std::vector<uint8_t>& stateChanges) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<S::Signal>> signalOffsets;
  for (const auto& signal : signals) {
    std::vector<flatbuffers::Offset<S::SignalArray>> arrays;
    for (const auto& array : signal.arrays) {
      arrays.push_back(S::CreateSignalArray(fbb, array.semantic, buildValues(fbb, array.values)));
    }
    signalOffsets.push_back(S::CreateSignal(fbb, signal.semantic, fbb.CreateVector(arrays)));
  }
  // Stays a null offset if there are no state changes, and the frame then has no such field.
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> changes;
  if (!stateChanges.empty()) {
    // The bytes are a FlatBuffer themselves, so they are aligned to 8 for reading in place. The
    // call must directly precede the vector it applies to.
    fbb.ForceVectorAlignment(stateChanges.size(), 1, 8);
    changes = fbb.CreateVector(stateChanges);
  }
  const auto signalVector = fbb.CreateVector(signalOffsets);
  fbb.FinishSizePrefixed(S::CreateSignalFrame(fbb, counter, timestamp, 0, changes, signalVector));
  // Copies the bytes out, because the builder frees its buffer on return.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

std::vector<uint8_t> zoneStateChanges(uint32_t rangeBins, float rangeOffset, float binLength, uint32_t decimation,
                                      bool decimationAsInt32) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<S::Parameter>> parameters{
      scalarParameter(fbb, "NumberOfBins", rangeBins),
      scalarParameter(fbb, "RangeOffset", rangeOffset),
      scalarParameter(fbb, "BinLength", binLength),
      decimationAsInt32 ? scalarParameter(fbb, "DecimationFactor", static_cast<int32_t>(decimation))
                        : scalarParameter(fbb, "DecimationFactor", decimation),
  };
  // Sorted by key, as the binary search of a FlatBuffers key lookup requires; the same holds for
  // the sections below.
  const auto section = S::CreateParameterSection(fbb, fnv1a("DetectionZone"), fbb.CreateVectorOfSortedTables(&parameters));
  std::vector<flatbuffers::Offset<S::ParameterSection>> sections{section};
  fbb.FinishSizePrefixed(S::CreateParameterSet(fbb, fbb.CreateVectorOfSortedTables(&sections), 0));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace Halvex::Testing
