/*
 * Produces reference ParameterSet buffers by running flatc on JSON text, and compares two such
 * buffers by content. The comparison verifies both buffers first, then descends through sections
 * and parameters by position, down to the vectors of each value. Size checks are fatal within the
 * helper that makes them, while differing elements are recorded and the walk goes on.
 */
#pragma once
// Test helpers for parameter buffers: independent reference buffers made by
// flatc from JSON, and a field-by-field comparison of two ParameterSets.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Schema.h"

namespace Halvex::Serialization::Testing {

// Runs `flatc -b --size-prefixed` on `json` and returns the binary it writes.
inline std::vector<uint8_t> FlatcParameterSet(const std::string& json, const std::string& name) {
  // The name picks the directory and both file names, so a second call with the same name
  // overwrites the earlier JSON.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("flatc_" + name);
  std::filesystem::create_directories(dir);
  const auto jsonPath = dir / (name + ".json");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before flatc reads it.
  std::ofstream(jsonPath) << json;
  const std::string command = std::string("'") + CORVANE_FLATC + "' -b --size-prefixed -o '" + dir.string() + "' '" +
                              CORVANE_SCHEMA_DIR + "/ParameterSet.fbs' '" + jsonPath.string() + "'";
  if (std::system(command.c_str()) != 0) {
    // Records a failure without stopping the test; the caller gets an empty buffer.
    ADD_FAILURE() << "flatc failed: " << command;
    return {};
  }
  std::ifstream binary(dir / (name + ".bin"), std::ios::binary);
  return {std::istreambuf_iterator<char>(binary), {}};
}

// A null vector counts as size 0, so an absent field equals an empty one. The fatal size check
// returns from this helper and keeps the loop within both vectors.
template <typename Vector>
void ExpectSameVector(const Vector* a, const Vector* b, const char* what) {
  const size_t sizeA = a ? a->size() : 0;
  const size_t sizeB = b ? b->size() : 0;
  ASSERT_EQ(sizeA, sizeB) << what;
  for (size_t i = 0; i < sizeA; ++i) {
    EXPECT_EQ(a->Get(i), b->Get(i)) << what << "[" << i << "]";
  }
}

// Strings need their own version: Get returns pointers into two different buffers, so the text has
// to be compared through str().
inline void ExpectSameStrings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* a,
                              const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* b) {
  const size_t sizeA = a ? a->size() : 0;
  const size_t sizeB = b ? b->size() : 0;
  ASSERT_EQ(sizeA, sizeB) << "string_data";
  for (size_t i = 0; i < sizeA; ++i) {
    EXPECT_EQ(a->Get(i)->str(), b->Get(i)->str()) << "string_data[" << i << "]";
  }
}

inline void ExpectSameValue(const VariantArray* a, const VariantArray* b) {
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->type(), b->type());
  ExpectSameVector(a->shape(), b->shape(), "shape");
  ExpectSameVector(a->bool_data(), b->bool_data(), "bool_data");
  ExpectSameVector(a->uint32_data(), b->uint32_data(), "uint32_data");
  ExpectSameVector(a->int32_data(), b->int32_data(), "int32_data");
  ExpectSameVector(a->float_data(), b->float_data(), "float_data");
  ExpectSameVector(a->double_data(), b->double_data(), "double_data");
  ExpectSameVector(a->uint8_data(), b->uint8_data(), "uint8_data");
  ExpectSameVector(a->uint16_data(), b->uint16_data(), "uint16_data");
  ExpectSameVector(a->int16_data(), b->int16_data(), "int16_data");
  ExpectSameStrings(a->string_data(), b->string_data());
}

// Both are whole size-prefixed ParameterSet buffers; compares their contents,
// which may be laid out differently.
inline void ExpectSameParameterSets(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Both buffers must verify before the accessors below follow offsets inside them.
  ASSERT_TRUE(VerifySizePrefixedParameterSetBuffer(a));
  ASSERT_TRUE(VerifySizePrefixedParameterSetBuffer(b));
  const auto* setA = GetSizePrefixedParameterSet(a.data());
  const auto* setB = GetSizePrefixedParameterSet(b.data());
  EXPECT_EQ(setA->semantic(), setB->semantic());
  const auto sectionCount = setA->sections() ? setA->sections()->size() : 0;
  // Sections are matched by index, so equal counts are required before b is indexed with a's
  // range.
  ASSERT_EQ(sectionCount, setB->sections() ? setB->sections()->size() : 0);
  for (uint32_t s = 0; s < sectionCount; ++s) {
    const auto* sectionA = setA->sections()->Get(s);
    const auto* sectionB = setB->sections()->Get(s);
    // Adds the section key to failures reported below, including those raised inside the called
    // helpers.
    SCOPED_TRACE("section " + std::to_string(sectionA->key()));
    EXPECT_EQ(sectionA->key(), sectionB->key());
    const auto parameterCount = sectionA->parameters() ? sectionA->parameters()->size() : 0;
    ASSERT_EQ(parameterCount, sectionB->parameters() ? sectionB->parameters()->size() : 0);
    for (uint32_t p = 0; p < parameterCount; ++p) {
      const auto* parameterA = sectionA->parameters()->Get(p);
      const auto* parameterB = sectionB->parameters()->Get(p);
      SCOPED_TRACE("parameter " + std::to_string(parameterA->key()));
      EXPECT_EQ(parameterA->key(), parameterB->key());
      // A fatal failure in there ends that call alone; the loop continues with the next parameter.
      ExpectSameValue(parameterA->value(), parameterB->value());
    }
  }
}

}  // namespace Halvex::Serialization::Testing
