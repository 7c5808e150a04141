/*
 * Turns status codes of the two bridge libraries into names, and failed calls into exceptions that
 * quote the call. The check functions return quietly on success; otherwise they look up the name
 * and throw. Unlisted codes get a fixed fallback name, so a message can always be built.
 */
#include "ChipInterface/FT4222/Ft4222Status.h"

#include <iterator>
#include <stdexcept>
#include <vector>

#include "ftdi/StatusNames.h"

namespace Halvex {
namespace {

// The position is the code minus 1000, so the order must stay as it is and new names go at the
// end.
constexpr const char* kFt4222LibraryNames[] = {
    "FT4222_DEVICE_NOT_SUPPORTED",
    "FT4222_CLK_NOT_SUPPORTED",
    "FT4222_VENDER_CMD_NOT_SUPPORTED",
    "FT4222_IS_NOT_SPI_MODE",
    "FT4222_IS_NOT_I2C_MODE",
    "FT4222_IS_NOT_SPI_SINGLE_MODE",
    "FT4222_IS_NOT_SPI_MULTI_MODE",
    "FT4222_WRONG_I2C_ADDR",
    "FT4222_INVAILD_FUNCTION",
    "FT4222_INVALID_POINTER",
    "FT4222_EXCEEDED_MAX_TRANSFER_SIZE",
    "FT4222_FAILED_TO_READ_DEVICE",
    "FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE",
    "FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE",
    "FT4222_GPIO_EXCEEDED_MAX_PORTNUM",
    "FT4222_GPIO_WRITE_NOT_SUPPORTED",
    "FT4222_GPIO_PULLUP_INVALID_IN_INPUTMODE",
    "FT4222_GPIO_PULLDOWN_INVALID_IN_INPUTMODE",
    "FT4222_GPIO_OPENDRAIN_INVALID_IN_OUTPUTMODE",
    "FT4222_INTERRUPT_NOT_SUPPORTED",
    "FT4222_GPIO_INPUT_NOT_SUPPORTED",
    "FT4222_EVENT_NOT_SUPPORTED",
    "FT4222_FUN_NOT_SUPPORT",
};

constexpr unsigned long kCount(const char* const* begin, const char* const* end) { return end - begin; }

[[noreturn]] void ThrowFailure(const char* callText, const char* name, unsigned long status) {
  throw std::runtime_error(std::string("Failure: \"") + callText + "\" = " + name + "(" + std::to_string(status) +
                           ")");
}

}  // namespace

const char* FtStatusToString(unsigned long status) {
  // Success is left out on purpose of the lookup and reads as unknown here, unlike in the FT4222
  // variant below.
  const char* name = status == FT_OK ? nullptr : Ftdi::D2xxStatusName(status);
  return name ? name : "unknown";
}

const char* Ft4222StatusToString(unsigned long status) {
  // Codes 0 to 19 share the D2XX names, with "FT4222_" in place of "FT_".
  static const auto kShared = [] {
    // Built once, on first use, and kept for the whole program, which keeps the returned c_str()
    // pointers valid.
    std::vector<std::string> names;
    // Stops at the first code without a name. Skipping three characters drops the "FT_" prefix, so
    // FT_IO_ERROR becomes FT4222_IO_ERROR.
    for (unsigned long code = 0; const char* name = Ftdi::D2xxStatusName(code); ++code)
      names.push_back(std::string("FT4222_") + (name + 3));
    return names;
  }();
  if (status < kShared.size()) return kShared[status].c_str();
  // The lower bound is tested first because the subtraction is unsigned and would wrap for smaller
  // codes. Status 1008 selects entry 8.
  if (status >= 1000 && status - 1000 < kCount(std::begin(kFt4222LibraryNames), std::end(kFt4222LibraryNames)))
    return kFt4222LibraryNames[status - 1000];
  return "unknown";
}

void CheckFtStatus(FT_STATUS status, const char* callText) {
  if (status != FT_OK) ThrowFailure(callText, FtStatusToString(status), status);
}

void CheckFt4222Status(FT4222_STATUS status, const char* callText) {
  if (status != FT4222_OK) ThrowFailure(callText, Ft4222StatusToString(status), status);
}

std::string ReadInterruptFailureText(FT4222_STATUS status) {
  return std::string("Read interrupt event failure: ") + Ft4222StatusToString(status) + " (" +
         std::to_string(static_cast<unsigned long>(status)) + ")\n";
}

}  // namespace Halvex
