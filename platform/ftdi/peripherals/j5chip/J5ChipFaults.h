#pragma once
// Faults the emulated J5 chip can be told to show, from the `j5fault` word
// (comma-separated names) or set by a test.
#include <optional>
#include <string>

namespace Halvex::FtdiSim {

struct J5ChipFaults {
  bool noInterrupt = false;    // "nointerrupt": frames never raise the interrupt line
  bool oscillator = false;     // "oscillator": the crystal oscillator never settles
  bool commonPll = false;      // "commonpll"
  bool txPll = false;          // "txpll"
  bool rxPll = false;          // "rxpll"
  bool badVerify = false;      // "verify": one byte of the program reads back wrong
  bool stuckFifo = false;      // "fifo": the read-back port always has a byte waiting
  bool nack = false;           // "nack": no I2C acknowledge at all
  bool supplies = false;       // "ldo": no supply regulator reports ready

  // Null for an unknown name; "none" gives no fault.
  static std::optional<J5ChipFaults> Parse(const std::string& names);
};

}  // namespace Halvex::FtdiSim
