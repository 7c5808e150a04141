#pragma once
// The parameters the ZeroMQ source and sink share, read from a node's own
// section. A value of another data type than expected is ignored.
#include <cstdint>
#include <optional>
#include <string>

#include "Core/Hash.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {

constexpr uint32_t kStreamEPKey = Fnv1a("StreamEP");
constexpr uint32_t kPubParamPullEPKey = Fnv1a("PubParamPullEP");
constexpr uint32_t kPubParamPushEPKey = Fnv1a("PubParamPushEP");
constexpr uint32_t kEnableEndOfDataKey = Fnv1a("EnableEndOfData");

// The first string of a String value, or nothing.
std::optional<std::string> ReadOptionalString(ParameterHelper::ParameterRef parameter);

struct ZMQLinkParameters {
  std::string streamEndpoint;
  std::optional<std::string> pullEndpoint;
  bool enableEndOfData = true;

  // Updates what the section gives; returns PubParamPushEP when given.
  std::optional<std::string> Read(ParameterHelper::SectionRef section);
};

}  // namespace Halvex::Corvane
