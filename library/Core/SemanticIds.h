#pragma once
// The id of a semantic named by its text in a flow or a node parameter.
// Most semantics are the FNV-1a hash of their name; a few have fixed ids
// that are not, and their names must still resolve to what the nodes write.
#include <cstdint>
#include <string_view>

namespace Halvex::Corvane {

uint32_t SemanticIdOf(std::string_view text);

}  // namespace Halvex::Corvane
