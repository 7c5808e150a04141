/*
 * Reads the parameters a flow offers to its host into the context's list, one per child element.
 * Section and type are required, and the type decides how a numerical range is read. The range is
 * either an enumeration or a pair of limits with a stride, and stays unset when the element
 * describes neither. Once the list is filled, it is checked as a whole for repeated pairs of name
 * and section.
 */
#include "Serializer/XmlPublicParameters.h"

#include <set>
#include <string>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "Core/Errors.h"
#include "Core/Schema.h"
#include "Serializer/FlowGraphContext.h"

namespace Halvex::Corvane {
namespace {

using Serialization::DataType;

// The DataType code of a type name; 0 for a name not offered.
int16_t TypeCode(const std::string& name) {
  static const std::pair<const char*, DataType> codes[] = {
      {"int32", DataType::Int32}, {"uint32", DataType::UInt32}, {"float", DataType::Float32},
      {"double", DataType::Double}, {"int16", DataType::Int16},  {"uint16", DataType::UInt16},
  };
  for (const auto& [text, code] : codes) {
    // Compares the text exactly, so upper case or added blanks do not match.
    if (name == text) {
      return static_cast<int16_t>(code);
    }
  }
  return 0;
}

// Leaves value alone when the attribute is missing or empty, so the caller's default stands.
// lexical_cast takes the whole text or throws: "1.5" or "5 " for an int32_t raises
// boost::bad_lexical_cast.
template <typename T>
void ReadValue(pugi::xml_node numerical, const char* name, T& value) {
  const pugi::xml_attribute attribute = numerical.attribute(name);
  if (attribute && *attribute.value() != '\0') {
    value = boost::lexical_cast<T>(attribute.value());
  }
}

// Keeps the items in document order. An item needs an ordinal that is a whole number, while a
// missing description becomes an empty text.
PublicEnumeration ReadEnumeration(pugi::xml_node enumeration) {
  PublicEnumeration items;
  for (const pugi::xml_node item : enumeration.children("item")) {
    const pugi::xml_attribute ordinal = item.attribute("ordinal");
    if (!ordinal || *ordinal.value() == '\0') {
      throw FlowConfigurationError("Public parameter enum ordinal must be provided");
    }
    items.push_back({boost::lexical_cast<int32_t>(ordinal.value()), item.attribute("description").value()});
  }
  return items;
}

}  // namespace

void ReadIntRange(pugi::xml_node numerical, int32_t& min, int32_t& max, int32_t& stride) {
  ReadValue(numerical, "min", min);
  ReadValue(numerical, "max", max);
  ReadValue(numerical, "stride", stride);
}

void ReadFloatRange(pugi::xml_node numerical, float& min, float& max, float& stride) {
  ReadValue(numerical, "min", min);
  ReadValue(numerical, "max", max);
  ReadValue(numerical, "stride", stride);
}

void ParsePublicParameters(FlowGraphContext& context, pugi::xml_node publicParameters) {
  if (!publicParameters) {
    return;
  }
  for (const pugi::xml_node element : publicParameters.children()) {
    if (element.type() != pugi::node_element) {
      continue;
    }
    PublicParameter parameter;
    parameter.name = element.name();
    parameter.section = element.attribute("section").value();
    const std::string type = element.attribute("type").value();
    parameter.description = element.attribute("description").value();
    if (parameter.section.empty()) {
      throw FlowConfigurationError("Public parameter section must be provided");
    }
    if (type.empty()) {
      throw FlowConfigurationError("Public parameter type must be provided");
    }
    parameter.type = TypeCode(type);

    // An enumeration wins when both children are present; numerical is then not read.
    if (const pugi::xml_node enumeration = element.child("enumeration")) {
      parameter.range = ReadEnumeration(enumeration);
    } else if (const pugi::xml_node numerical = element.child("numerical")) {
      // Limits are read for float and int32. They start at 0, 0 with stride 1, so min="-1" max="4"
      // on an int32 gives -1, 4 and stride 1.
      if (parameter.type == static_cast<int16_t>(DataType::Float32)) {
        PublicFloatRange range{0.0f, 0.0f, 1.0f};
        ReadFloatRange(numerical, range.min, range.max, range.stride);
        parameter.range = range;
      } else if (parameter.type == static_cast<int16_t>(DataType::Int32)) {
        PublicIntRange range{0, 0, 1};
        ReadIntRange(numerical, range.min, range.max, range.stride);
        parameter.range = range;
      }
    }
    context.publicParameters.push_back(std::move(parameter));
  }
  // Runs after the loop and looks at the whole list of the context, including entries that were
  // there before this call.
  CheckPublicParameterDuplicates(context);
}

void CheckPublicParameterDuplicates(const FlowGraphContext& context) {
  std::set<std::string> keys;
  for (const auto& parameter : context.publicParameters) {
    // An XML element name holds no slash, so for parameters read here the first slash ends the
    // name, and two different pairs cannot share a key. Name gain in section eq gives "gain/eq".
    keys.insert(parameter.name + "/" + parameter.section);
  }
  // The set keeps one copy of a repeated key, so it is smaller than the list as soon as one pair
  // occurs twice.
  if (keys.size() < context.publicParameters.size()) {
    throw FlowConfigurationError("Duplicate public parameter name and section combination.");
  }
}

}  // namespace Halvex::Corvane
