/*
 * Maps a C++ element type at compile time to its DataType tag, its stored form and the
 * VariantArray field that receives its data, then serializes arrays through that mapping.
 * CreateTypedVariantArray calls Write on the chosen VariantElement before it opens the table, and
 * Add while the table is open. Both steps work on one FlatBufferBuilder, so their order matters.
 */
#pragma once
// Element types of a VariantArray: which DataType each one carries and which
// data vector holds its values.
#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "Core/Schema.h"

namespace Halvex::Corvane {

// Declared but not defined, so an element type without a specialization below fails to compile.
template <typename T>
struct VariantElement;

// Numeric elements are copied into the vector of their own type.
template <typename T, Serialization::DataType Type,
          void (Serialization::VariantArrayBuilder::*AddData)(flatbuffers::Offset<flatbuffers::Vector<T>>)>
struct NumericVariantElement {
  using Stored = T;
  static constexpr Serialization::DataType kType = Type;
  static flatbuffers::Offset<flatbuffers::Vector<T>> Write(flatbuffers::FlatBufferBuilder& fbb,
                                                           gsl::span<const T> data) {
    return fbb.CreateVector(data.data(), data.size());
  }
  // AddData is a member pointer fixed as a template argument, so the target field is chosen
  // without a run-time switch.
  static void Add(Serialization::VariantArrayBuilder& builder, flatbuffers::Offset<flatbuffers::Vector<T>> data) {
    (builder.*AddData)(data);
  }
};

template <>
struct VariantElement<int32_t> : NumericVariantElement<int32_t, Serialization::DataType::Int32,
                                                       &Serialization::VariantArrayBuilder::add_int32_data> {};
template <>
struct VariantElement<uint32_t> : NumericVariantElement<uint32_t, Serialization::DataType::UInt32,
                                                        &Serialization::VariantArrayBuilder::add_uint32_data> {};
template <>
struct VariantElement<float> : NumericVariantElement<float, Serialization::DataType::Float32,
                                                     &Serialization::VariantArrayBuilder::add_float_data> {};
template <>
struct VariantElement<double> : NumericVariantElement<double, Serialization::DataType::Double,
                                                      &Serialization::VariantArrayBuilder::add_double_data> {};
template <>
struct VariantElement<uint8_t> : NumericVariantElement<uint8_t, Serialization::DataType::UInt8,
                                                       &Serialization::VariantArrayBuilder::add_uint8_data> {};

// Bools are stored one byte (0 or 1) per element.
template <>
struct VariantElement<bool> : NumericVariantElement<uint8_t, Serialization::DataType::Bool,
                                                    &Serialization::VariantArrayBuilder::add_bool_data> {};

template <>
struct VariantElement<std::string> {
  using Stored = std::string;
  static constexpr Serialization::DataType kType = Serialization::DataType::String;
  static flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> Write(
      flatbuffers::FlatBufferBuilder& fbb, gsl::span<const std::string> data) {
    // The strings are written first and the vector then holds offsets to them, hence the nested
    // Offset type and a specialization apart from the numeric ones.
    return fbb.CreateVectorOfStrings(data.begin(), data.end());
  }
  static void Add(Serialization::VariantArrayBuilder& builder,
                  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> data) {
    builder.add_string_data(data);
  }
};

// Writes the data vector, then the shape, then the VariantArray naming both.
template <typename T>
flatbuffers::Offset<Serialization::VariantArray> CreateTypedVariantArray(
    flatbuffers::FlatBufferBuilder& fbb, gsl::span<const typename VariantElement<T>::Stored> data,
    gsl::span<const uint16_t> shape) {
  // FlatBuffers does not allow a vector to be created while a table is open, so both vectors must
  // be complete before the VariantArrayBuilder below is constructed.
  const auto dataOffset = VariantElement<T>::Write(fbb, data);
  const auto shapeOffset = fbb.CreateVector(shape.data(), shape.size());
  Serialization::VariantArrayBuilder builder(fbb);
  // The tag follows T, not the stored type: bool and uint8_t both store bytes, yet they get Bool
  // and UInt8 and separate fields.
  builder.add_type(VariantElement<T>::kType);
  builder.add_shape(shapeOffset);
  VariantElement<T>::Add(builder, dataOffset);
  return builder.Finish();
}

}  // namespace Halvex::Corvane
