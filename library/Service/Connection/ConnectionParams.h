#pragma once
// What a J9 link is built from, as the J9 host source node reads it from its
// parameters. The KT link uses all but the simulator port; the simulator
// link only the port.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Halvex::Corvane {

struct ConnectionParams {
  std::string interface = "SPI";  // "SPI" or "QSPI"
  int busSpeed = 15000000;        // Hz
  std::optional<uint8_t> irqPin;  // the target's interrupt pin
  bool stressTest = false;
  int simulatorPort = 50001;
  std::filesystem::path firmwarePath;
  // How long a booting target is left alone. A real target needs the 2 s;
  // tests of an emulated board, which boots faster, give it less.
  uint32_t bootWaitMicroseconds = 2000000;
};

}  // namespace Halvex::Corvane
