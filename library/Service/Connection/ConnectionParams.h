#pragma once
// Settings a J9 source builds its connection from: the KT link uses all but
// the simulator port, the simulator link only that.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Halvex::Corvane {

struct ConnectionParams {
  std::string interfaceName = "SPI";  // "SPI" or "QSPI"; "I2C" is refused
  int busSpeed = 15000000;            // Hz; 15000000 lets "SPI" raise its clock once streaming
  std::optional<uint8_t> irqPin;      // pin the target is told to interrupt on; 10 when unset
  bool doStressTest = false;
  int simPort = 50001;
  std::filesystem::path firmwareFile;
};

}  // namespace Halvex::Corvane
