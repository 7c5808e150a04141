/*
 * Parses the board's configuration words into its options. ApplyKt40Word takes one key and value
 * at a time, handles the keys with their own syntax first and treats the remaining ones as 32-bit
 * numbers. Fault lists go on to SetNames. False means that the key or the value was not accepted.
 */
#include "Kt40Options.h"

#include <sstream>

#include "ftdi/sim/DeviceConfig.h"

namespace Halvex::Emulation {

// Flags are only ever set, so repeated lists add up, and names ahead of an unknown one stay
// applied. An empty string is accepted, but an empty item, as in "otp,,payload", is not.
bool Kt40Faults::SetNames(const std::string& names) {
  std::istringstream stream(names);
  std::string name;
  while (std::getline(stream, name, ',')) {
    bool* flag = name == "stuckflag"      ? &stuckFlag
                 : name == "ringsize"     ? &ringTooLarge
                 : name == "ringindex"    ? &ringIndexOutside
                 : name == "ringoverrun"  ? &ringOverrun
                 : name == "longlength"   ? &longLength
                 : name == "shortaddress" ? &shortAddress
                 : name == "otp"          ? &otpFails
                 : name == "payload"      ? &payloadFails
                 : name == "infoversion"  ? &infoVersion
                 : name == "inputversion" ? &inputVersion
                 : name == "sendversion"  ? &sendVersion
                                          : nullptr;
    if (flag)
      *flag = true;
    else if (name != "none")
      return false;
  }
  return true;
}

bool ApplyKt40Word(Kt40Options& options, const std::string& key, const std::string& value) {
  using Transport = Kt40Options::Transport;
  // Parsed for every key, but a failure matters only to the numeric keys further down.
  const auto number = FtdiSim::ParseUnsigned(value);
  const bool word32 = number && *number <= 0xFFFFFFFFu;
  if (key == "ktmode") {
    if (value == "ring")
      options.transport = Transport::Ring;
    else if (value == "mailbox")
      options.transport = Transport::Mailbox;
    else if (value == "mailbox0")
      options.transport = Transport::MailboxQuiet;
    else if (value == "mailboxff")
      options.transport = Transport::MailboxErased;
    else
      return false;
    return true;
  }
  if (key == "ktpace") {
    if (value != "fps" && value != "free") return false;
    options.freeRunning = value == "free";
    return true;
  }
  if (key == "ktfault") return options.faults.SetNames(value);
  if (key == "ktfail") {
    // "5" fails call 5 alone and "5-" fails call 5 and those after it; 0 is refused because calls
    // count from 1.
    const bool onwards = !value.empty() && value.back() == '-';
    const auto at = FtdiSim::ParseUnsigned(onwards ? value.substr(0, value.size() - 1) : value);
    if (!at || *at == 0) return false;
    options.faults.failAt = *at;
    options.faults.failOnwards = onwards;
    return true;
  }
  if (!word32) return false;
  const auto n = static_cast<uint32_t>(*number);
  // A ring size under 4 matches no branch, so it is refused in the same way as an unknown key.
  if (key == "ktsample")
    options.sampleId = n;
  else if (key == "ktframes")
    options.frames = n;
  else if (key == "ktring" && n >= 4)
    options.ringWords = n;
  else if (key == "ktringat")
    options.ringStart = n;
  else if (key == "ktbits")
    options.faults.bootBitErrorEvery = n;
  else if (key == "ktmsgbits")
    options.faults.messageBitErrorEvery = n;
  else
    return false;
  return true;
}

}  // namespace Halvex::Emulation
