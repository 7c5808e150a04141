/*
 * Turns a text of key=value words into a DeviceConfig and keeps the table of peripheral kinds such
 * a text may name. Registrar objects fill the table; the parser then consults it for the value of
 * "device" and for keys that belong to a kind, so a kind has to be registered before a text that
 * uses it is parsed. A refused word leaves its field as it was, is added to the config's own
 * problem list and goes to a process-wide reporter, which counts each report but prints a given
 * text once.
 */
#include "ftdi/sim/DeviceConfig.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

namespace Halvex::FtdiSim {
namespace {

// A function-local static exists as soon as the first registrar asks for it, even when that
// registrar is a static object in another source file.
std::map<std::string, PeripheralKind>& Kinds() {
  static std::map<std::string, PeripheralKind> kinds;
  return kinds;
}

// Accepts a word of any registered kind, whichever device the text selects, so "device" need not
// come first.
bool IsPeripheralWord(const std::string& key) {
  for (const auto& entry : Kinds())
    for (const auto& word : entry.second.words)
      if (word == key) return true;
  return false;
}

}  // namespace

std::optional<uint64_t> ParseUnsigned(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return std::nullopt;
  // Sixteen hex or nineteen decimal digits fit in 64 bits, so strtoull cannot overflow. Leading
  // zeros count as digits too.
  if (digits.size() > (hex ? 16u : 19u)) return std::nullopt;
  return std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
}

namespace {
std::atomic<unsigned> problemsReported{0};
}  // namespace

void ReportConfigurationProblem(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  ++problemsReported;
  std::lock_guard<std::mutex> lock(mutex);
  if (reported.insert(text).second) std::cerr << text << std::endl;
}

unsigned ConfigurationProblemsReported() { return problemsReported; }

std::string DeviceConfig::Word(const std::string& key, const std::string& fallback) const {
  const auto found = words.find(key);
  return found == words.end() ? fallback : found->second;
}

DeviceConfig DeviceConfig::Parse(const std::string& text) {
  DeviceConfig config;
  std::istringstream stream(text);
  std::string word;
  const auto reject = [&config](const std::string& why, const std::string& what) {
    config.problems.push_back("CORVANE_DEVICE: " + why + " \"" + what + "\"");
    ReportConfigurationProblem(config.problems.back());
  };
  while (stream >> word) {
    const auto equals = word.find('=');
    if (equals == std::string::npos || equals == 0) {
      reject("unknown word", word);
      continue;
    }
    const std::string key = word.substr(0, equals);
    // The split is at the first equals sign, so "a=b=c" has the key "a" and the value "b=c".
    const std::string value = word.substr(equals + 1);
    const auto number = ParseUnsigned(value);
    bool good = true;
    if (key == "device") {
      good = value == "none" || FindPeripheralKind(value) != nullptr;
      if (good) config.device = value;
    } else if (key == "bus") {
      good = value == "spi" || value == "i2c";
      if (good) config.bus = value;
    } else if (key == "mode") {
      good = value == "0" || value == "1";
      if (good) config.mode = value[0] - '0';
    } else if (key == "address") {
      good = number && *number <= 0x7F;
      if (good) config.address = static_cast<uint8_t>(*number);
    } else if (key == "scene") {
      good = value == "empty" || value == "walk" || value == "stand" || value == "zero";
      if (good) config.scene = value;
    } else if (key == "seed") {
      good = number && *number <= 0xFFFFFFFFu;
      if (good) config.seed = static_cast<uint32_t>(*number);
    } else if (key == "speed") {
      good = number && *number >= 1 && *number <= 1000000;
      if (good) config.speed = static_cast<unsigned>(*number);
    } else if (key == "foreign") {
      good = number && *number <= 64;
      if (good) config.foreignDevices = static_cast<unsigned>(*number);
    } else if (IsPeripheralWord(key)) {
      // Only the key is checked here. The value is stored as it stands, even when empty, and a
      // repeated key replaces the earlier value.
      config.words[key] = value;
    } else {
      reject("unknown word", word);
      continue;
    }
    if (!good) reject("bad value in", word);
  }
  return config;
}

PeripheralRegistrar::PeripheralRegistrar(PeripheralKind kind) {
  const std::string name = kind.name;
  // emplace keeps an existing entry, so the first kind registered under a name wins.
  Kinds().emplace(name, std::move(kind));
}

const PeripheralKind* FindPeripheralKind(const std::string& name) {
  const auto found = Kinds().find(name);
  return found == Kinds().end() ? nullptr : &found->second;
}

}  // namespace Halvex::FtdiSim
