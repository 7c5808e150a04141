/*
 * Holds the fixed lookup tables as function-local statics, so code running during static
 * initialisation can use them without depending on the order of translation units.
 */
#include "Nodes/DSP/RangeDopplerTables.h"

namespace Halvex::Corvane {

const std::map<uint32_t, RDType>& KnownCategorySemantics() {
  static const std::map<uint32_t, RDType> categories = {
      {kRangeDopplerFastSemantic, RD_FAST},
      {kRangeDopplerSlowSemantic, RD_SLOW},
  };
  return categories;
}

const std::map<int, float>& FrequencyRegions() {
  static const std::map<int, float> regions = {
      {3, 7.29e9f},
      {4, 8.748e9f},
  };
  return regions;
}

const std::map<std::string, RDType>& RDTypeNames() {
  static const std::map<std::string, RDType> names = {
      {"RD_FAST", RD_FAST},
      {"RD_SLOW", RD_SLOW},
  };
  return names;
}

// The indices run opposite to the enumerators: RD_FAST has the value 0 but index 1, so a kind
// cannot serve as an index itself.
const std::map<RDType, uint32_t>& PDIndices() {
  static const std::map<RDType, uint32_t> indices = {
      {RD_FAST, 1},
      {RD_SLOW, 0},
  };
  return indices;
}

const std::map<std::string, RDType>& NoiseMapControllerSections() {
  static const std::map<std::string, RDType> sections = {
      {"NoiseMapCtrl.fast", RD_FAST},
      {"NoiseMapCtrl.slow", RD_SLOW},
  };
  return sections;
}

}  // namespace Halvex::Corvane
