/*
 * Turns a comma-separated list of fault names into a set of flags, and gives up on the whole list
 * at the first name it does not know.
 */
#include "J5ChipFaults.h"

#include <sstream>

namespace Halvex::FtdiSim {

std::optional<J5ChipFaults> J5ChipFaults::Parse(const std::string& names) {
  J5ChipFaults faults;
  std::istringstream stream(names);
  std::string name;
  // Pieces are compared as they stand, with no trimming: "fifo,nack" sets two flags, but "fifo,
  // nack" fails on " nack". A repeated name just sets its flag again.
  while (std::getline(stream, name, ',')) {
    bool* flag = name == "nointerrupt"  ? &faults.noInterrupt
                 : name == "oscillator" ? &faults.oscillator
                 : name == "commonpll"  ? &faults.commonPll
                 : name == "txpll"      ? &faults.txPll
                 : name == "rxpll"      ? &faults.rxPll
                 : name == "verify"     ? &faults.badVerify
                 : name == "fifo"       ? &faults.stuckFifo
                 : name == "nack"       ? &faults.nack
                 : name == "ldo"        ? &faults.supplies
                                        : nullptr;
    if (flag)
      *flag = true;
    else if (name != "none")
      return std::nullopt;
  }
  return faults;
}

}  // namespace Halvex::FtdiSim
