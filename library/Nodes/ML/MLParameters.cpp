/*
 * Turns the text in String parameters into semantic ids. The public readers go through Strings,
 * which decides whether there is any text at all, and then through IdOf for the id of a single
 * string.
 */
#include "Nodes/ML/MLParameters.h"

#include <string_view>

#include "Core/SemanticIds.h"

namespace Halvex::Corvane::MLParameters {
namespace {

// Null stands for a missing value, another type and an empty list alike, so callers may read
// element 0 of what they get.
const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* Strings(ParameterHelper::ParameterRef parameter) {
  const Serialization::VariantArray* value = parameter.Value();
  if (value == nullptr || value->type() != Serialization::DataType::String || value->string_data() == nullptr ||
      value->string_data()->size() == 0) {
    return nullptr;
  }
  return value->string_data();
}

// A null string is treated like an empty one, which keeps the ids of a list at the same positions
// as its strings.
uint32_t IdOf(const flatbuffers::String* text) {
  return text != nullptr ? SemanticIdOf(std::string_view(text->c_str(), text->size())) : SemanticIdOf("");
}

}  // namespace

std::optional<uint32_t> ReadSemantic(ParameterHelper::ParameterRef parameter) {
  const auto* strings = Strings(parameter);
  if (strings == nullptr) {
    return std::nullopt;
  }
  return IdOf(strings->Get(0));
}

bool ReadSemantic(ParameterHelper::ParameterRef parameter, uint32_t& target) {
  const auto id = ReadSemantic(parameter);
  if (id) {
    target = *id;
  }
  return id.has_value();
}

std::optional<std::vector<uint32_t>> ReadSemantics(ParameterHelper::ParameterRef parameter) {
  const auto* strings = Strings(parameter);
  if (strings == nullptr) {
    return std::nullopt;
  }
  std::vector<uint32_t> ids;
  ids.reserve(strings->size());
  for (const flatbuffers::String* text : *strings) {
    ids.push_back(IdOf(text));
  }
  return ids;
}

}  // namespace Halvex::Corvane::MLParameters
