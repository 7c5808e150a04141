/*
 * Turns the text of a node's implementation and name into kind and type.
 */
#include "Serializer/NodeDescription.h"

namespace Halvex::Corvane {

int32_t ParseNodeImplementation(const std::string& text) {
  // Indexed by kind, so the order must follow the enum.
  static const char* const names[] = {"CPP", "MATLAB", "PYTHON", "JULIA"};
  for (int32_t kind = ImplementationCpp; kind <= ImplementationJulia; ++kind) {
    if (text == names[kind]) {
      return kind;
    }
  }
  return ImplementationUnknown;
}

std::string NodeTypeFromName(const std::string& name, int32_t impl) {
  if (impl == ImplementationPython) {
    return name;
  }
  // Cuts at the last dot, so "a.b.c" gives "a.b"; without a dot, npos keeps the whole name.
  return name.substr(0, name.rfind('.'));
}

}  // namespace Halvex::Corvane
