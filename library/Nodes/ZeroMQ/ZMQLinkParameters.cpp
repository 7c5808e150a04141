/*
 * Copies the endpoints and the end-of-data flag out of a node's parameter section. What the
 * section leaves out keeps its earlier value, so a later section acts as a partial update.
 */
#include "Nodes/ZeroMQ/ZMQLinkParameters.h"

namespace Halvex::Corvane {

std::optional<std::string> ReadOptionalString(ParameterHelper::ParameterRef parameter) {
  const auto* value = parameter.Value();
  if (value == nullptr || value->type() != Serialization::DataType::String || value->string_data() == nullptr ||
      value->string_data()->size() == 0) {
    return std::nullopt;
  }
  return value->string_data()->Get(0)->str();
}

std::optional<std::string> ZMQLinkParameters::Read(ParameterHelper::SectionRef section) {
  if (auto endpoint = ReadOptionalString(section[kStreamEPKey])) {
    streamEndpoint = std::move(*endpoint);
  }
  // An empty string still counts as given here; BuildUp of the source and sink then rejects it.
  if (auto endpoint = ReadOptionalString(section[kPubParamPullEPKey])) {
    pullEndpoint = std::move(endpoint);
  }
  ParameterHelper::ReadScalar(section[kEnableEndOfDataKey], enableEndOfData);
  return ReadOptionalString(section[kPubParamPushEPKey]);
}

}  // namespace Halvex::Corvane
