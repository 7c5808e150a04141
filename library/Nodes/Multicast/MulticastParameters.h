#pragma once
// The parameters that the multicast source and sink share: where the
// portal sends to and listens on, and the end-of-data switch.
#include "Core/ParameterHelper.h"
#include "Nodes/Multicast/MulticastPortal.h"

namespace Halvex::Corvane {

// Reads the portal settings and EnableEndOfData from the node's own section;
// values that are absent or of another type stay. An address text that does
// not parse throws FlowConfigurationError "<nodeName>: IP configuration
// failed: " + the parser's text, and leaves the addresses as they were.
void ReadMulticastParameters(ParameterHelper::SectionRef section, const char* nodeName,
                             MulticastPortalSettings& settings, bool& enableEndOfData);

}  // namespace Halvex::Corvane
