#pragma once
// The simulated bridge's configuration: the words of the CORVANE_DEVICE
// environment variable ("device=j5chip bus=spi seed=7 ..."), read once per
// process, or the same text given by a test.
//
// Words of the bridge itself:
//   device=none|<registered peripheral>  bus=spi|i2c  mode=0|1
//   address=<decimal or 0x hex>  scene=empty|walk|stand|zero  seed=<n>
//   speed=<n, clocks run n times faster>  foreign=<extra non-FT4222 devices>
// A peripheral kind declares the further words it reads when it registers.
// Any other word, a word without '=', or a bad value is reported once on
// standard error, naming the word; the bridge then attaches no device.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Halvex::FtdiSim {

class Peripheral;

struct DeviceConfig {
  std::string device = "none";
  std::string bus = "spi";
  int mode = 0;
  std::optional<uint8_t> address;
  std::string scene = "walk";
  uint32_t seed = 0;
  unsigned speed = 1;
  unsigned foreignDevices = 0;
  // Words declared by peripheral kinds, by key, as written.
  std::map<std::string, std::string> words;
  // One text per rejected word, in the order met (each also went to stderr once).
  std::vector<std::string> problems;

  // The value of a peripheral word, or `fallback` when it was not given.
  std::string Word(const std::string& key, const std::string& fallback = {}) const;

  static DeviceConfig Parse(const std::string& text);
};

// Decimal or 0x hexadecimal, nothing else.
std::optional<uint64_t> ParseUnsigned(const std::string& text);

// Reports a configuration problem on standard error, once per text per process.
void ReportConfigurationProblem(const std::string& text);
// How many problems were reported so far, repeats included.
unsigned ConfigurationProblemsReported();

// A kind of simulated peripheral, selected by `device=<name>`.
struct PeripheralKind {
  std::string name;
  std::vector<std::string> words;  // further CORVANE_DEVICE keys it reads
  std::function<std::shared_ptr<Peripheral>(const DeviceConfig&)> create;
};

// Registers a kind at load time; a namespace-scope instance in the
// peripheral's source is enough.
class PeripheralRegistrar {
 public:
  explicit PeripheralRegistrar(PeripheralKind kind);
};

// Registered kind by name, or null.
const PeripheralKind* FindPeripheralKind(const std::string& name);

}  // namespace Halvex::FtdiSim
