/*
 * Packs C++ values into FlatBuffers arrays and wraps a section as a message root, writing into the
 * caller's builder. Data goes in before the table that refers to it, and the returned offsets have
 * meaning only within that builder. The 2D and scalar paths end in CreateTypedVariantArray; bool
 * arrays whose type the caller picks are assembled field by field instead.
 */
#include "Core/ParameterBuilder.h"

#include <limits>

#include <boost/throw_exception.hpp>

#include "Core/Errors.h"

namespace Halvex::Corvane {

namespace {

// Shapes are 16-bit: a count that does not fit is refused rather than wrapped.
uint16_t Dimension(size_t count) {
  if (count > std::numeric_limits<uint16_t>::max()) {
    BOOST_THROW_EXCEPTION(FlowConfigurationError("bad parameter dimensions"));
  }
  return static_cast<uint16_t>(count);
}

}  // namespace

template <typename T>
flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<T>> rows) {
  using Stored = typename VariantElement<T>::Stored;
  const uint16_t rowCount = Dimension(rows.size());
  // The first row sets the width that the others must match; no rows at all gives shape [0, 0].
  const uint16_t columnCount = Dimension(rows.empty() ? 0 : rows.front().size());

  std::vector<Stored> values;
  // Widened first: two uint16_t operands multiply as int, which 65535 * 65535 would overflow.
  values.reserve(size_t{rowCount} * columnCount);
  for (auto& row : rows) {
    if (row.size() != columnCount) {
      BOOST_THROW_EXCEPTION(FlowConfigurationError("bad parameter dimensions"));
    }
    // auto&& also binds the temporary proxies that a vector of bool yields, which auto& would not.
    for (auto&& value : row) {
      values.push_back(static_cast<Stored>(std::move(value)));
    }
  }

  const std::array<uint16_t, 2> shape{rowCount, columnCount};
  // {{1, 2, 3}} is stored with shape [3]; {{1, 2}, {3, 4}, {5, 6}} with shape [3, 2] and the
  // values 1 to 6 in row order.
  const auto dimensions = rowCount == 1 ? gsl::span<const uint16_t>(&shape[1], 1) : gsl::span<const uint16_t>(shape);
  return CreateTypedVariantArray<T>(fbb_, values, dimensions);
}

// The template body exists just in this unit, so an element type without an instantiation here
// compiles in callers but fails to link.
template flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<int32_t>>);
template flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<uint32_t>>);
template flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<float>>);
template flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<double>>);
template flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<uint8_t>>);
template flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<bool>>);
template flatbuffers::Offset<Serialization::VariantArray> ParameterBuilder::CreateVariant2DArray(
    std::vector<std::vector<std::string>>);

flatbuffers::Offset<Serialization::VariantArray> CreateInt32Scalar(flatbuffers::FlatBufferBuilder& fbb, int32_t value) {
  const uint16_t one = 1;
  return CreateTypedVariantArray<int32_t>(fbb, {&value, 1}, {&one, 1});
}

flatbuffers::Offset<Serialization::VariantArray> CreateStringScalar(flatbuffers::FlatBufferBuilder& fbb,
                                                                    const std::string& text) {
  const uint16_t one = 1;
  return CreateTypedVariantArray<std::string>(fbb, {&text, 1}, {&one, 1});
}

flatbuffers::Offset<Serialization::VariantArray> CreateBoolVariantArray(flatbuffers::FlatBufferBuilder& fbb,
                                                                        Serialization::DataType type,
                                                                        const std::vector<uint16_t>& shape,
                                                                        const std::vector<bool>& values) {
  // A vector of bool has no contiguous bytes to copy from, so {true, false, true} is first
  // expanded to 1, 0, 1.
  const std::vector<uint8_t> bytes(values.begin(), values.end());
  // Both vectors must be complete before the table builder starts, because FlatBuffers does not
  // allow a vector to be built inside an open table.
  const auto data = fbb.CreateVector(bytes);
  const auto shapeOffset = fbb.CreateVector(shape);
  Serialization::VariantArrayBuilder builder(fbb);
  builder.add_type(type);
  builder.add_shape(shapeOffset);
  builder.add_bool_data(data);
  return builder.Finish();
}

// Leaves the buffer unfinished; BuildParameterMessage finishes it with the size prefix.
flatbuffers::Offset<Serialization::ParameterSet> CreateParameterMessage(
    flatbuffers::FlatBufferBuilder& fbb, uint32_t semantic,
    flatbuffers::Offset<Serialization::ParameterSection> section) {
  // One section is sorted already (the builder's sort would take a heap buffer).
  const auto sections = fbb.CreateVector(&section, 1);
  return Serialization::CreateParameterSet(fbb, sections, semantic);
}

}  // namespace Halvex::Corvane
