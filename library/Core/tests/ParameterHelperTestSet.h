/*
 * Builds size-prefixed ParameterSet buffers for tests along two separate paths. The value
 * functions capture plain data and return a callable, so nothing is serialized until Finish hands
 * that callable the FlatBufferBuilder of the buffer in progress. TestParameterSet gathers such
 * callables by section and key, can be merged or trimmed, and Finish then walks its maps from the
 * inside out. CompileParameterFixture skips the builder and returns the bytes flatc writes for a
 * JSON file.
 */
#pragma once
// Test-side parameter buffers: built with the generated FlatBuffers API, or
// compiled from JSON fixtures by flatc, independently of the readers under test.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Core/Schema.h"

namespace Halvex::Corvane::testing {

using ValueBuilder =
    std::function<flatbuffers::Offset<Serialization::VariantArray>(flatbuffers::FlatBufferBuilder&)>;
using Shape = std::vector<uint16_t>;

// The lambda copies data and shape, so it owns them and can run again for another buffer. An empty
// shape is passed as null, which leaves the shape field absent instead of storing a zero-length
// vector.
inline ValueBuilder Int32Value(std::vector<int32_t> data, Shape shape = {}) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Int32,
                                                   shape.empty() ? nullptr : &shape, nullptr, nullptr, &data);
  };
}

inline ValueBuilder UInt32Value(std::vector<uint32_t> data, Shape shape = {}) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::UInt32,
                                                   shape.empty() ? nullptr : &shape, nullptr, &data);
  };
}

inline ValueBuilder FloatValue(std::vector<float> data, Shape shape = {}) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Float32,
                                                   shape.empty() ? nullptr : &shape, nullptr, nullptr, nullptr, &data);
  };
}

// Bool is the default type, so the stored value carries no type field.
inline ValueBuilder BoolValue(std::vector<uint8_t> bytes, Shape shape = {}) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Bool,
                                                   shape.empty() ? nullptr : &shape, &bytes);
  };
}

inline ValueBuilder StringValue(std::vector<std::string> strings) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    // The string vector has to be complete before the table builder opens, because FlatBuffers
    // forbids creating a vector while a table is under construction.
    const auto data = fbb.CreateVectorOfStrings(strings);
    Serialization::VariantArrayBuilder value(fbb);
    value.add_type(Serialization::DataType::String);
    value.add_string_data(data);
    return value.Finish();
  };
}

// Sections and parameters keyed by number, written sorted as the schema requires.
class TestParameterSet {
 public:
  TestParameterSet& Set(uint32_t section, uint32_t key, ValueBuilder value) {
    sections_[section][key] = std::move(value);
    return *this;
  }
  TestParameterSet& Erase(uint32_t section, uint32_t key) {
    // Indexing creates the section if it is missing, and a section whose last parameter goes stays
    // in the map, so Finish still writes it without entries.
    sections_[section].erase(key);
    return *this;
  }
  // Takes every parameter of `other`, replacing those it holds as well.
  TestParameterSet& Merge(const TestParameterSet& other) {
    for (const auto& [section, parameters] : other.sections_) {
      for (const auto& [key, value] : parameters) {
        sections_[section][key] = value;
      }
    }
    return *this;
  }
  TestParameterSet& EmptySection(uint32_t section) {
    // The bare index is enough to insert the section with no parameters; one that already exists
    // keeps its contents.
    sections_[section];
    return *this;
  }

  // Leaves the set unchanged, so a test can call it, alter the set and call it again.
  std::vector<uint8_t> Finish() const {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sections;
    for (const auto& [sectionKey, parameters] : sections_) {
      std::vector<flatbuffers::Offset<Serialization::Parameter>> entries;
      for (const auto& [key, value] : parameters) {
        // Running the callable as an argument writes the value before the parameter table that
        // refers to it is started.
        entries.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, key, value(fbb)));
      }
      sections.push_back(Serialization::CreateParameterSectionDirect(fbb, sectionKey, &entries));
    }
    fbb.FinishSizePrefixed(Serialization::CreateParameterSetDirect(fbb, &sections));
    // The bytes are copied out because the builder frees its buffer on return.
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
  }

 private:
  std::map<uint32_t, std::map<uint32_t, ValueBuilder>> sections_;
};

// Compiles <test data dir>/<name>.json with flatc into a size-prefixed
// ParameterSet buffer.
inline std::vector<uint8_t> CompileParameterFixture(const std::string& name) {
  // mkdtemp replaces the X characters in place, so this must be a writable array, and dir points
  // into it.
  char pattern[] = "/tmp/corvane-params-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  const std::string json = std::string(CORVANE_TEST_DATA_DIR) + "/" + name + ".json";
  const std::string command = std::string("'") + CORVANE_FLATC + "' -b --size-prefixed -I '" + CORVANE_SCHEMA_DIR +
                              "' -o '" + dir + "' '" + CORVANE_SCHEMA_DIR + "/ParameterSet.fbs' '" + json + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(std::string(dir) + "/" + name + ".bin", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Removing the directory before the check keeps a failed run from leaving it behind. A missing
  // output file shows up as empty bytes.
  std::filesystem::remove_all(dir);
  if (status != 0 || bytes.empty()) {
    throw std::runtime_error("flatc failed on " + json);
  }
  return bytes;
}

}  // namespace Halvex::Corvane::testing
