/*
 * Fills the portal settings and the end-of-data switch from a node's section. Ports and the switch
 * are stored at once, while the three addresses are first parsed together and only then assigned.
 * After a throw the ports and the switch may therefore already have changed.
 */
#include "Nodes/Multicast/MulticastParameters.h"

#include <array>
#include <string>

#include <boost/system/error_code.hpp>

#include "Core/Errors.h"
#include "Core/Hash.h"

namespace Halvex::Corvane {

using namespace literals;

namespace {

// A port is the low 16 bits of an Int32 value.
void ReadPort(ParameterHelper::ParameterRef parameter, uint16_t& port) {
  if (const auto value = ParameterHelper::GetScalar<int32_t>(parameter)) {
    // The cast wraps instead of failing: 70000 becomes 4464.
    port = static_cast<uint16_t>(*value);
  }
}

}  // namespace

void ReadMulticastParameters(ParameterHelper::SectionRef section, const char* nodeName,
                             MulticastPortalSettings& settings, bool& enableEndOfData) {
  ReadPort(section["SenderMulticastPort"_id], settings.senderPort);
  ReadPort(section["ReceiverMulticastPort"_id], settings.receiverPort);
  ParameterHelper::ReadScalar(section["EnableEndOfData"_id], enableEndOfData);

  // Examined in this order: sender, listen, receiver.
  const std::array<std::pair<uint32_t, boost::asio::ip::address*>, 3> addresses{{
      {"SenderMulticastAddress"_id, &settings.senderGroupAddress},
      {"ReceiverListenAddress"_id, &settings.receiverListenAddress},
      {"ReceiverMulticastAddress"_id, &settings.receiverGroupAddress},
  }};
  // Results wait here until all three texts have parsed, so a bad third address cannot leave the
  // first two replaced.
  std::array<boost::asio::ip::address, 3> parsed;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto& [key, current] = addresses[i];
    // The current address serves as the default text, so an absent parameter parses back to the
    // value already set.
    const std::string text = ParameterHelper::GetString(section[key], current->to_string());
    boost::system::error_code error;
    parsed[i] = boost::asio::ip::make_address(text, error);
    if (error) {
      throw FlowConfigurationError(std::string(nodeName) + ": IP configuration failed: " + error.message());
    }
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    *addresses[i].second = parsed[i];
  }
}

}  // namespace Halvex::Corvane
