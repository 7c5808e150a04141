/*
 * Collects keyed values in memory and serializes them on request into a size-prefixed FlatBuffers
 * parameter set. Calls chain: Section opens a section, the value methods fill the one opened last,
 * and Build writes everything out. Names are hashed with Fnv1a, so a value can be given by name or
 * by its hash alike.
 */
#pragma once
// Parameter sets of several sections for tests and benchmarks, built value
// by value: Int32 scalars and arrays with any shape, strings, bools, floats.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Core/VariantElement.h"

namespace Halvex::Corvane::Nodelet::Testing {

// A ParameterSet of sections, each a list of keyed values.
class Parameters {
 public:
  // Must come before the first value, because Add writes to the last section and there is none at
  // the start. A key used before opens a second section instead of returning to the first.
  Parameters& Section(uint32_t key) {
    sections_.push_back({key, {}});
    return *this;
  }
  Parameters& Section(const char* name) { return Section(Fnv1a(name)); }
  Parameters& Int(uint32_t key, int32_t value) { return Ints(key, {value}); }
  Parameters& Int(const char* name, int32_t value) { return Int(Fnv1a(name), value); }
  Parameters& Ints(uint32_t key, std::vector<int32_t> values, std::vector<uint16_t> shape = {}) {
    // Without a shape the values form one dimension: three values get {3}. A given shape is not
    // checked against the number of values.
    if (shape.empty()) {
      shape = {static_cast<uint16_t>(values.size())};
    }
    return Add(key, Entry{std::move(values), std::move(shape)});
  }
  Parameters& Ints(const char* name, std::vector<int32_t> values, std::vector<uint16_t> shape = {}) {
    return Ints(Fnv1a(name), std::move(values), std::move(shape));
  }
  // Taking std::string matters: a bare character pointer handed to Entry would prefer the bool
  // constructor.
  Parameters& Text(const char* name, std::string value) { return Add(Fnv1a(name), Entry{std::move(value)}); }
  Parameters& Flag(uint32_t key, bool value) { return Add(key, Entry{value}); }
  Parameters& Float(const char* name, float value) { return Add(Fnv1a(name), Entry{value}); }

  // FlatBuffers cannot nest objects under construction, so the work goes from the inside out:
  // value, parameter, section, set. The vectors are sorted by key because keyed lookup is a binary
  // search. The bytes are copied out, as the builder's buffer dies with it. The collected values
  // stay as they are, so Build can be called again.
  std::vector<uint8_t> Build(uint32_t semantic = 0) const {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sections;
    for (const auto& [sectionKey, entries] : sections_) {
      std::vector<flatbuffers::Offset<Serialization::Parameter>> parameters;
      for (const auto& [key, entry] : entries) {
        parameters.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, key, Write(fbb, entry)));
      }
      sections.push_back(Serialization::CreateKeyedTable<Serialization::ParameterSection>(
          fbb, sectionKey, fbb.CreateVectorOfSortedTables(&parameters)));
    }
    fbb.FinishSizePrefixed(Serialization::CreateParameterSet(fbb, fbb.CreateVectorOfSortedTables(&sections), semantic));
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
  }

 private:
  struct Entry {
    std::variant<std::vector<int32_t>, std::string, bool, float> value;
    // The default suits the single values: text, flag and float.
    std::vector<uint16_t> shape{1};
    Entry(std::vector<int32_t> values, std::vector<uint16_t> dimensions)
        : value(std::move(values)), shape(std::move(dimensions)) {}
    explicit Entry(std::string text) : value(std::move(text)) {}
    explicit Entry(bool flag) : value(flag) {}
    explicit Entry(float number) : value(number) {}
  };

  // A key given again in the same section replaces its earlier value.
  Parameters& Add(uint32_t key, Entry entry) {
    // Replacing keeps keys unique within a section, so a lookup by key has one possible answer.
    auto& entries = sections_.back().second;
    for (auto& [existing, value] : entries) {
      if (existing == key) {
        value = std::move(entry);
        return *this;
      }
    }
    entries.emplace_back(key, std::move(entry));
    return *this;
  }

  static flatbuffers::Offset<Serialization::VariantArray> Write(flatbuffers::FlatBufferBuilder& fbb,
                                                                const Entry& entry) {
    if (const auto* values = std::get_if<std::vector<int32_t>>(&entry.value)) {
      return CreateTypedVariantArray<int32_t>(fbb, *values, entry.shape);
    }
    if (const auto* text = std::get_if<std::string>(&entry.value)) {
      return CreateTypedVariantArray<std::string>(fbb, gsl::span<const std::string>(text, 1), entry.shape);
    }
    if (const auto* flag = std::get_if<bool>(&entry.value)) {
      const uint8_t data[] = {static_cast<uint8_t>(*flag)};
      return CreateTypedVariantArray<bool>(fbb, data, entry.shape);
    }
    // The remaining alternative. A type added to the variant needs its own branch above, or
    // std::get throws here.
    const float number = std::get<float>(entry.value);
    return CreateTypedVariantArray<float>(fbb, gsl::span<const float>(&number, 1), entry.shape);
  }

  // Kept in the order of the calls; sorting by key happens only in Build.
  std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, Entry>>>> sections_;
};

}  // namespace Halvex::Corvane::Nodelet::Testing
