#pragma once
// Helpers of the XML node reader.
#include <string>

namespace Halvex::Corvane {

// "true"/"false", else 0/1, leading blanks skipped and trailing text
// ignored; anything else raises boost::bad_lexical_cast.
bool ParseBool(const std::string& text);

}  // namespace Halvex::Corvane
