#pragma once
// Semantics named as text in the parameters of the machine-learning nodes.
#include <cstdint>
#include <optional>
#include <vector>

#include "Core/ParameterHelper.h"

namespace Halvex::Corvane::MLParameters {

// The id of the semantic named by the first string of a String value;
// nothing when the value holds no string.
std::optional<uint32_t> ReadSemantic(ParameterHelper::ParameterRef parameter);

// Sets `target` to that id and answers true; false with `target` untouched
// when the value holds no string.
bool ReadSemantic(ParameterHelper::ParameterRef parameter, uint32_t& target);

// The ids of every string of a String value; nothing when it holds none.
std::optional<std::vector<uint32_t>> ReadSemantics(ParameterHelper::ParameterRef parameter);

}  // namespace Halvex::Corvane::MLParameters
