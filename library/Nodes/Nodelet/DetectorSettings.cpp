/*
 * Turns a sensitivity level and a range in centimetres into the two block fields it writes,
 * detector_thresholds and LastRangeBin. BuildUp checks the parsed settings and applies both values
 * once; HandleStateChanges later goes through the same two apply methods when a frame asks for
 * something else. Settings and block are held by reference, so the parameters must have been read
 * into them before BuildUp runs.
 */
#include "Nodes/Nodelet/DetectorSettings.h"

#include <algorithm>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/ParameterHelper.h"
#include "Nodes/Nodelet/NodeletIds.h"

namespace Halvex::Corvane::Nodelet {

namespace {

[[noreturn]] void Refuse(const std::string& message) { throw FlowConfigurationError(message); }

const std::string kNoRoomForThresholds =
    "Not enough room for thresholds in the configuration. Increase rw_config_t::detector_thresholds.";

}  // namespace

void DetectorSettings::BuildUp() {
  // Zero stands for "not set" in the level, the allowed ranges and the range, so none of them can
  // be configured as 0.
  if (settings_.sensitivityLevel == 0) {
    Refuse("SensitivityLevel is not defined");
  }
  // An empty list of rows passes this loop; ApplySensitivityLevel then refuses it, as every level
  // lies beyond zero rows.
  for (const auto& row : settings_.thresholdRows) {
    if (static_cast<int32_t>(row.size()) != bins_) {
      Refuse("The length of each vector in DetectorThresholds must be equal to the number of decimated range bins. "
             "Expected: " +
             std::to_string(bins_) + ", " + "actual: " + std::to_string(row.size()));
    }
  }
  if (bins_ > NODELET_MAX_BINS) {
    Refuse(kNoRoomForThresholds);
  }
  ApplySensitivityLevel(settings_.sensitivityLevel);
  if (settings_.firstRangeAllowed == 0) {
    Refuse("FirstRangeAllowed is not defined");
  }
  if (settings_.lastRangeAllowed == 0) {
    Refuse("LastRangeAllowed is not defined");
  }
  if (settings_.requestedRange == 0) {
    Refuse("Range_cm is not defined");
  }
  // The range search and the effective range read the table per decimated bin.
  if (static_cast<int32_t>(settings_.rangeTable.size()) < bins_) {
    Refuse("RangeLookUpTable has fewer entries than decimated range bins. Expected: " + std::to_string(bins_) +
           ", actual: " + std::to_string(settings_.rangeTable.size()));
  }
  // Replaces a LastRangeBin that was read directly from the parameters.
  ApplyRange(settings_.requestedRange);
}

void DetectorSettings::ApplySensitivityLevel(int level) {
  const uint8_t row = static_cast<uint8_t>(level);
  // Levels count from 1: with three rows, level 3 copies thresholdRows[2] and level 4 is refused.
  if (row == 0 || row > settings_.thresholdRows.size()) {
    Refuse("SensitivityLevel " + std::to_string(level) + " is outside of defined DetectorThresholds");
  }
  const auto& thresholds = settings_.thresholdRows[row - 1];
  if (thresholds.size() > NODELET_MAX_BINS) {
    Refuse(kNoRoomForThresholds);  // rows replaced during a run
  }
  for (std::size_t bin = 0; bin < thresholds.size(); ++bin) {
    // Rows hold the threshold bits as int16_t, and the cast restores the unsigned value: 40000 is
    // kept as -25536 and written as 40000.
    block_.detector.detector_thresholds[bin] = static_cast<uint16_t>(thresholds[bin]);
  }
  // Stored after the copy, so that HandleStateChanges compares with the level in force.
  settings_.sensitivityLevel = static_cast<uint8_t>(level);
  CORVANE_LOG(LogLevel::Debug) << "Applying new sensitivity level " << level;
}

void DetectorSettings::ApplyRange(int range) {
  if (range < settings_.firstRangeAllowed || range > settings_.lastRangeAllowed) {
    Refuse("Range " + std::to_string(range) + "cm is outside of FirstRangeAllowed and LastRangeAllowed");
  }
  const auto& table = settings_.rangeTable;
  // A negative bin count is raised to 0 first, as it would become a huge std::size_t.
  const std::size_t searched = std::min<std::size_t>(table.size(), static_cast<std::size_t>(std::max(bins_, 0)));
  std::size_t bin = 0;
  // Stops at the first bin whose entry reaches the range, which presumes an ascending table. With
  // entries 0, 50, 100, 150 and a range of 120 the result is bin 3, an effective range of 150 cm.
  while (bin < searched && table[bin] < static_cast<int16_t>(range)) {
    ++bin;
  }
  // Refuses a range beyond the searched entries, an empty search, and a range that the first entry
  // already covers.
  if (bin == searched || bin == 0) {
    Refuse("Could not apply the range " + std::to_string(range) + "cm");
  }
  block_.detector.LastRangeBin = static_cast<uint8_t>(bin);
  settings_.requestedRange = range;
  CORVANE_LOG(LogLevel::Debug) << "Applying new range. " << "Requested range: " << range << "cm "
                               << "effective range: " << table[bin] << "cm";
}

void DetectorSettings::HandleStateChanges(gsl::span<const uint8_t> stateChanges) {
  if (!Serialization::VerifySizePrefixedParameterSetBuffer(stateChanges)) {
    throw FlowProcessError("The state changes of the input frame are damaged.");
  }
  const ParameterHelper::SectionRef section = ParameterHelper::FindSection(stateChanges, kDetectorSection);
  if (!section) {
    return;
  }
  const auto range = ParameterHelper::GetScalar<int32_t>(section[kRangeCm.hashed]);
  // A missing key keeps the value in force, and an equal one skips the search and the log line.
  if (range && *range != settings_.requestedRange) {
    ApplyRange(*range);
  }
  const auto level = ParameterHelper::GetScalar<int32_t>(section[kSensitivityLevel.hashed]);
  if (level && *level != settings_.sensitivityLevel) {
    ApplySensitivityLevel(static_cast<uint8_t>(*level));
  }
}

}  // namespace Halvex::Corvane::Nodelet
