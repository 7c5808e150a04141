#pragma once
// Texts the interface and the log show of the current selection.
#include <QString>

namespace Halvex {

class RunInfo;

// "%1 s" up to a minute, then "Xm Ys" up to an hour (3600 s is "60m 0s"),
// then "Xh Ym Zs" of the clock time, which wraps after a day.
QString formatTimeoutString(int timeoutDurationSeconds);
// ", Option: value" for every option the user chose, in option-name order.
QString mainSettingsString(const RunInfo& runInfo);
// Version, build, commit (8 characters) and detection frequency of the product.
QString secondarySettingsString(const RunInfo& runInfo);
// Rich text of the About dialog.
QString aboutString(const QString& applicationFolder);

}  // namespace Halvex
