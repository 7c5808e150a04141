#pragma once
// What a product definition may choose of the program's own output: one of
// its compiled-in output pages, and a rate of output frames it can show.
#include <QString>

namespace Halvex::OutputPages {

inline const QString kDefaultPage = QStringLiteral("J5-ZEV");

// A bundle names a page; only the program's own pages are ever loaded, so a
// bundle cannot bring code for the program to run.
bool isKnownPage(const QString& output);

// Output frames per second when a definition gives none.
constexpr double kDefaultFrequency = 10.0;
constexpr double kLowestFrequency = 1.0;
constexpr double kHighestFrequency = 1000.0;

// A rate from a definition held to 1 .. 1000 per second; NaN gives the default.
double boundedFrequency(double perSecond);

}  // namespace Halvex::OutputPages
