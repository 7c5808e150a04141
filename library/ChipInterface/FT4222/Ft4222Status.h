#pragma once
// Names of the bridge libraries' status codes and the failure texts built
// from them: Failure: "<call text>" = <name>(<status>).
#include <string>

#include "ftdi/Ft4222.h"

namespace Halvex {

const char* FtStatusToString(unsigned long status);
const char* Ft4222StatusToString(unsigned long status);

// Throw std::runtime_error naming the call when the status is not success.
void CheckFtStatus(FT_STATUS status, const char* callText);
void CheckFt4222Status(FT4222_STATUS status, const char* callText);

// "Read interrupt event failure: <name> (<status>)\n"
std::string ReadInterruptFailureText(FT4222_STATUS status);

}  // namespace Halvex
