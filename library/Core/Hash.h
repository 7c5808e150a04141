#pragma once
// 32-bit FNV-1a ids of names: section and parameter keys, signal and array
// semantics, node type ids, tap ids. Bytes enter sign-extended, as the ids
// stored in existing flow and parameter files were made that way.
#include <cstdint>
#include <string_view>

namespace Halvex::Corvane {

constexpr uint32_t kFnvOffsetBasis = 0x811c9dc5u;
constexpr uint32_t kFnvPrime = 16777619u;

constexpr uint32_t Fnv1a(std::string_view name) {
  uint32_t hash = kFnvOffsetBasis;
  for (char c : name) {
    hash ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    hash *= kFnvPrime;
  }
  return hash;
}

namespace literals {
constexpr uint32_t operator""_id(const char* name, std::size_t size) { return Fnv1a({name, size}); }
}  // namespace literals

}  // namespace Halvex::Corvane
