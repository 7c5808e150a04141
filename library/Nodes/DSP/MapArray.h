#pragma once
// A whole map as a frame array: shape [rows, columns] over the rows a node
// has collected. A node that started in the middle of a cycle has collected
// fewer rows than the map has; the shape still states the map's size, and
// readers process only the whole rows the data hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gsl/span>

#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

inline KeyedOffset<Serialization::SignalArray> BuildMapArray(flatbuffers::FlatBufferBuilder& fbb, uint32_t semantic,
                                                             std::size_t rows, std::size_t columns,
                                                             gsl::span<const float> collected) {
  const auto shape = detail::WriteShape(fbb, {rows, columns});
  const auto data = detail::WriteData(fbb, collected.data(), collected.size());
  const auto array = detail::MakeVariantArray(fbb, Serialization::DataType::Float32, shape,
                                              Serialization::VariantArray::VT_FLOAT_DATA, data);
  return {semantic, Serialization::CreateKeyedTable<Serialization::SignalArray>(fbb, semantic, array)};
}

// The largest map a frame can state: shape entries are 16-bit.
constexpr std::size_t kMaxMapRows = 65535;

// Makes room for the row of range bin `bin` in a map being collected over a
// cycle of `rows` range bins. A cycle begins with bin 0, so a collection
// left over from a cycle that never reached its last bin starts afresh, and
// it never holds more than `rows` rows however the bins arrive.
inline void StartMapRow(std::vector<float>& collected, std::size_t bin, std::size_t rows, std::size_t columns) {
  if (bin == 0 || collected.size() >= rows * columns) {
    collected.clear();
  }
}

// Whole rows of `columns` values a map array holds: at most its first
// dimension, and no more than its data.
inline std::size_t WholeMapRows(const Serialization::VariantArray& map, std::size_t columns) {
  const auto* shape = map.shape();
  const auto* data = map.float_data();
  if (shape == nullptr || shape->size() == 0 || data == nullptr || columns == 0) {
    return 0;
  }
  return std::min<std::size_t>(shape->Get(0), data->size() / columns);
}

}  // namespace Halvex::Corvane
