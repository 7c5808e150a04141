#pragma once
// Keys and sections that carry a fixed id which is not the hash of their
// name. Readers accept either id, the fixed one first; writers use the
// fixed one.
#include <cstdint>
#include <string_view>

#include <gsl/span>

#include "Core/Hash.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {

struct FixedKey {
  constexpr FixedKey(uint32_t fixedId, std::string_view name) : id(fixedId), nameHash(Fnv1a(name)) {}
  // A key known only by its id.
  constexpr explicit FixedKey(uint32_t onlyId) : id(onlyId), nameHash(onlyId) {}
  uint32_t id;
  uint32_t nameHash;
};

inline ParameterHelper::ParameterRef Find(ParameterHelper::SectionRef section, FixedKey key) {
  const auto parameter = section[key.id];
  return parameter ? parameter : section[key.nameHash];
}

inline ParameterHelper::SectionRef FindSection(gsl::span<const uint8_t> buffer, FixedKey key) {
  const auto section = ParameterHelper::FindSection(buffer, key.id);
  return section ? section : ParameterHelper::FindSection(buffer, key.nameHash);
}

}  // namespace Halvex::Corvane
