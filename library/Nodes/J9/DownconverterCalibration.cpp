/*
 * Turns the device sections of a parameter buffer into calibration records keyed by deviceID. A
 * record enters the map only after its three tables are read, so a throw keeps the records already
 * added and adds nothing for the failing section.
 */
#include "Nodes/J9/DownconverterCalibration.h"

#include <string>

#include "Core/Errors.h"
#include "Nodes/J9/DeviceSections.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kRangeBinIndexOffsetKey = Fnv1a("RangeBinIndexOffset");
constexpr uint32_t kPhaseOffsetKey = Fnv1a("PhaseOffset");
constexpr uint32_t kSteeringAmpKey = Fnv1a("SteeringAmp");

// Appends without clearing, so the target must start empty.
template <typename T, std::size_t N>
void ReadTable(ParameterHelper::ParameterRef parameter, FixedList<T, N>& target) {
  for (const T value : ParameterHelper::GetArray<T>(parameter)) {
    target.push_back(value);
  }
}

}  // namespace

void ReadDeviceCalibration(gsl::span<const uint8_t> parameters, CalibrationMap& map) {
  ForEachDeviceSection(parameters, [&map](const std::string& name, ParameterHelper::SectionRef section) {
    const auto deviceId = ParameterHelper::GetScalar<int32_t>(section[kDeviceIdKey]);
    // Zero is a valid id; negative ones are refused, and Downconverter uses -1 for a first frame
    // that named no device.
    if (!deviceId || *deviceId < 0) {
      throw FlowConfigurationError("missing deviceID in CalibrationData Section for Section=" + name);
    }
    if (map.count(*deviceId) != 0) {
      throw FlowConfigurationError("deviceID = " + std::to_string(*deviceId) + " already exists");
    }
    CalibrationData record;
    ReadTable(section[kRangeBinIndexOffsetKey], record.RangeBinIndexOffset);
    ReadTable(section[kPhaseOffsetKey], record.PhaseOffset);
    ReadTable(section[kSteeringAmpKey], record.SteeringAmp);
    map.emplace(*deviceId, record);
  });
}

}  // namespace Halvex::Corvane
