#pragma once
// Writing parameter buffers: typed arrays, parameters collected into
// fixed-capacity lists, sections, and node messages (a ParameterSet with one
// section). Everything writes into the caller's FlatBuffers builder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "Core/FixedList.h"
#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Core/VariantElement.h"

namespace Halvex::Corvane {

class ParameterBuilder {
 public:
  explicit ParameterBuilder(flatbuffers::FlatBufferBuilder& fbb) : fbb_(fbb) {}

  // One row gives shape [C], any other row count [R, C]. Rows of unequal
  // length, and row or column counts beyond 16 bits, throw
  // FlowConfigurationError "bad parameter dimensions".
  // Instantiated for int32_t, uint32_t, float, double, uint8_t, bool, std::string.
  template <typename T>
  flatbuffers::Offset<Serialization::VariantArray> CreateVariant2DArray(std::vector<std::vector<T>> rows);

 private:
  flatbuffers::FlatBufferBuilder& fbb_;
};

flatbuffers::Offset<Serialization::VariantArray> CreateInt32Scalar(flatbuffers::FlatBufferBuilder& fbb, int32_t value);
flatbuffers::Offset<Serialization::VariantArray> CreateStringScalar(flatbuffers::FlatBufferBuilder& fbb,
                                                                    const std::string& text);

// One byte 0 or 1 in bool_data per element of `values`.
flatbuffers::Offset<Serialization::VariantArray> CreateBoolVariantArray(flatbuffers::FlatBufferBuilder& fbb,
                                                                        Serialization::DataType type,
                                                                        const std::vector<uint16_t>& shape,
                                                                        const std::vector<bool>& values);

// Parameters of one section, filled in call order, on the stack. The
// capacity is the number of entries the caller adds.
template <size_t N>
using ParameterEntryList = FixedList<flatbuffers::Offset<Serialization::Parameter>, N>;

// The inputs of one parameter: key, values of type T, shape.
template <typename T>
struct ParameterEntryInput {
  uint32_t key;
  gsl::span<const T> data;
  gsl::span<const uint16_t> shape;
};

// Writes data, shape, VariantArray and Parameter, and appends the Parameter.
template <typename T, size_t N>
void CreateParameterEntry(flatbuffers::FlatBufferBuilder& fbb, ParameterEntryList<N>& list, uint32_t key,
                          gsl::span<const T> data, gsl::span<const uint16_t> shape) {
  const auto value = CreateTypedVariantArray<T>(fbb, data, shape);
  list.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, key, value));
}

// A section of the given entries, written in argument order and listed sorted
// by key (lookups binary-search it). The few entries are sorted here, stably,
// rather than by the builder, whose stable sort takes a heap buffer for every
// section: nodes publish messages on every frame.
template <typename... Ts>
flatbuffers::Offset<Serialization::ParameterSection> CreateParameterSectionFromEntries(
    flatbuffers::FlatBufferBuilder& fbb, uint32_t sectionKey, const ParameterEntryInput<Ts>&... entries) {
  static_assert(sizeof...(Ts) > 0, "a section needs at least one entry");
  ParameterEntryList<sizeof...(Ts)> list;
  (CreateParameterEntry<Ts>(fbb, list, entries.key, entries.data, entries.shape), ...);
  uint32_t keys[] = {entries.key...};
  for (std::size_t i = 1; i < list.size(); ++i) {
    for (std::size_t j = i; j > 0 && keys[j] < keys[j - 1]; --j) {
      std::swap(keys[j], keys[j - 1]);
      std::swap(list[j], list[j - 1]);
    }
  }
  const auto parameters = fbb.CreateVector(list.data(), list.size());
  return Serialization::CreateKeyedTable<Serialization::ParameterSection>(fbb, sectionKey, parameters);
}

// A ParameterSet root holding just `section`, routed by `semantic`.
flatbuffers::Offset<Serialization::ParameterSet> CreateParameterMessage(
    flatbuffers::FlatBufferBuilder& fbb, uint32_t semantic,
    flatbuffers::Offset<Serialization::ParameterSection> section);

// Clears `fbb` and builds a finished size-prefixed message of one section;
// the returned bytes (length word included) live in `fbb` until it is cleared.
template <typename... Ts>
gsl::span<const uint8_t> BuildParameterMessage(flatbuffers::FlatBufferBuilder& fbb, uint32_t semantic,
                                               uint32_t sectionKey, const ParameterEntryInput<Ts>&... entries) {
  fbb.Clear();
  const auto section = CreateParameterSectionFromEntries(fbb, sectionKey, entries...);
  Serialization::FinishSizePrefixed(fbb, CreateParameterMessage(fbb, semantic, section));
  return {fbb.GetBufferPointer(), fbb.GetSize()};
}

// Builds a node message in the sender's own builder (reused, so a node that
// publishes every frame rarely allocates) and publishes it through the
// sender's services. Subscribers get it before this returns.
template <typename... Ts>
void PublishNodeMessage(FlowNode& sender, flatbuffers::FlatBufferBuilder& fbb, uint32_t semantic, uint32_t sectionKey,
                        const ParameterEntryInput<Ts>&... entries) {
  const auto message = BuildParameterMessage(fbb, semantic, sectionKey, entries...);
  sender.services->Events().PublishMessage(&sender, message);
}

}  // namespace Halvex::Corvane
