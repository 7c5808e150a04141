#pragma once
#include <QString>

namespace Halvex {

// A name as it must be typed on the command line: wrapped in double quotes
// when it holds a blank.
QString quoteSpaces(const QString& text);

}  // namespace Halvex
