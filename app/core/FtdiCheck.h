#pragma once

namespace Halvex {

// True when an FT4222 USB bridge is connected with both of its interfaces
// ("FT4222 A" and "FT4222 B"). D2XX failures and lists of more than 10
// devices are reported on standard error and count as none.
bool checkFtdi();

}  // namespace Halvex
