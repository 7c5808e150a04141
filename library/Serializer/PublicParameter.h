#pragma once
// A parameter that a flow offers to its host, with its allowed values.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Halvex::Corvane {

struct PublicIntRange {
  int32_t min = 0;
  int32_t max = 0;
  int32_t stride = 0;
};

struct PublicFloatRange {
  float min = 0.0f;
  float max = 0.0f;
  float stride = 1.0f;
};

struct EnumerationItem {
  int32_t ordinal = 0;
  std::string description;
};

using PublicEnumeration = std::vector<EnumerationItem>;

struct PublicParameter {
  std::string name;
  std::string section;
  int16_t type = 0;  // a DataType code
  std::string description;
  std::variant<PublicIntRange, PublicFloatRange, PublicEnumeration> range;
};

}  // namespace Halvex::Corvane
