#pragma once
// Tables that the range-Doppler, detection and tracking code shares. One copy
// each for the process, built on first use; lookups that must succeed use
// TableAt, so an unknown key raises std::out_of_range.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace Halvex::Corvane {

enum RDType : uint8_t {
  RD_FAST = 0,
  RD_SLOW = 1,
};

// Category semantics of range-Doppler sections ("rangedoppler.fast",
// "rangedoppler.slow"), with their kind.
constexpr uint32_t kRangeDopplerFastSemantic = 570001842;
constexpr uint32_t kRangeDopplerSlowSemantic = 3925276641;
const std::map<uint32_t, RDType>& KnownCategorySemantics();

// Frequency region code -> carrier frequency in Hz.
const std::map<int, float>& FrequencyRegions();
// "RD_FAST" / "RD_SLOW" -> kind.
const std::map<std::string, RDType>& RDTypeNames();
// Kind -> index of its pulse-Doppler map (and of its cluster list).
const std::map<RDType, uint32_t>& PDIndices();
// Noise-map controller section name -> kind.
const std::map<std::string, RDType>& NoiseMapControllerSections();

// The entry of a key that must be in a table; std::out_of_range
// "map::at:  key not found" otherwise.
template <typename Map>
const typename Map::mapped_type& TableAt(const Map& table, const typename Map::key_type& key) {
  const auto entry = table.find(key);
  if (entry == table.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  return entry->second;
}
template <typename Map>
typename Map::mapped_type& TableAt(Map& table, const typename Map::key_type& key) {
  return const_cast<typename Map::mapped_type&>(TableAt(static_cast<const Map&>(table), key));
}

}  // namespace Halvex::Corvane
