#pragma once
// The per-device sections of a parameter set, "DeviceID000" up to
// "DeviceID099": each J9 reader (ADC trims, downconverter calibration) takes
// its own keys from them. They are read in index order up to the first
// missing index.
#include <cstdint>
#include <string>

#include <gsl/span>

#include "Core/Hash.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {

constexpr int kMaxDeviceSections = 100;
constexpr uint32_t kDeviceIdKey = Fnv1a("deviceID");

// "DeviceID" and the index as three zero-filled digits.
std::string DeviceSectionName(int index);

// Calls visit(name, section) for each device section present, in order.
template <typename Visit>
void ForEachDeviceSection(gsl::span<const uint8_t> parameters, Visit&& visit) {
  for (int index = 0; index < kMaxDeviceSections; ++index) {
    const std::string name = DeviceSectionName(index);
    const auto section = ParameterHelper::FindSection(parameters, Fnv1a(name));
    if (!section) {
      return;
    }
    visit(name, section);
  }
}

}  // namespace Halvex::Corvane
