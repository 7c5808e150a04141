/*
 * Puts double quotes around text containing a space, for printed help.
 */
#include "QuoteSpaces.h"

namespace Halvex {

QString quoteSpaces(const QString& text) {
  return text.contains(QLatin1Char(' ')) ? QString("\"%1\"").arg(text) : text;
}

}  // namespace Halvex
