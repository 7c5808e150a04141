#pragma once
// What the XML loader knows of one node before it becomes a linear flow
// record.
#include <cstdint>
#include <string>
#include <vector>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

// Implementation kinds as stored in linear flows.
enum NodeImplementationKind : int32_t {
  ImplementationUnknown = -1,
  ImplementationCpp = 0,
  ImplementationMatlab = 1,
  ImplementationPython = 2,
  ImplementationJulia = 3,
};

// The node flags a linear flow stores and a loaded node acts on; later bits
// belong to nobody yet.
constexpr uint64_t kStoredNodeFlags = (uint64_t{NodeFlagSubgraphEnd} << 1) - 1;

struct NodeDescription {
  uint32_t id = 0;
  std::string name;
  std::string type;
  int32_t impl = ImplementationUnknown;
  int32_t outputFrame = 0;
  std::vector<uint32_t> inputFrames;
  int32_t processPolicy = static_cast<int32_t>(ProcessPolicy::AllParents);
  uint64_t flags = NodeFlagNone;
  std::vector<ParameterSection> sections;
  std::vector<uint8_t> parameters;
  std::vector<uint32_t> includeSemantics;
};

// "CPP", "MATLAB", "PYTHON", "JULIA"; anything else is unknown.
int32_t ParseNodeImplementation(const std::string& text);

// The registered type of a node name "type.suffix"; Python nodes keep the
// whole name.
std::string NodeTypeFromName(const std::string& name, int32_t impl);

}  // namespace Halvex::Corvane
