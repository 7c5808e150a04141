#include "Core/SemanticIds.h"

#include <array>
#include <utility>

#include "Core/Hash.h"

namespace Halvex::Corvane {
namespace {

// Semantics whose id is a fixed number rather than the hash of the name.
constexpr std::array<std::pair<std::string_view, uint32_t>, 6> kFixedSemantics{{
    {"QuiralState", 1836390394u},
    {"ARRAY_SEMANTIC_QUIRAL_STATE", 0x1d612fb2u},
    {"SIGNAL_SEMANTIC_MLCLASSIFIER", 1545530985u},
    {"ARRAY_SEMANTIC_MLCLASSIFIER_OUTPUT", 0xef39aa23u},
    // J5 baseband, which the machine-learning pre-processing reads.
    {"SIGNAL_SEMANTIC_RADAR_J5", 1526011000u},
    {"ARRAY_SEMANTIC_BBIQ_FLOAT32", 0x781ac48bu},
}};

}  // namespace

uint32_t SemanticIdOf(std::string_view text) {
  for (const auto& [name, id] : kFixedSemantics) {
    if (name == text) {
      return id;
    }
  }
  return Fnv1a(text);
}

}  // namespace Halvex::Corvane
