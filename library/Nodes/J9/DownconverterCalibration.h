#pragma once
// Calibration of the J9 downconverter per transmit and receive channel:
// range-bin shift, phase in degrees and amplitude, each a table of
// NumTxChannels x channels values, Tx-major (Tx t, Rx r at t x channels + r).
// Per-device records come from the "DeviceIDnnn" sections, keyed by the
// device's sample id.
#include <cstddef>
#include <cstdint>
#include <map>

#include <gsl/span>

#include "Core/FixedList.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane {

// One value per Tx and Rx channel.
constexpr std::size_t kMaxCalibrationEntries = MAX_J9_TX_CHANNELS * MAX_J9_RX_CHANNELS;

struct CalibrationData {
  FixedList<int32_t, kMaxCalibrationEntries> RangeBinIndexOffset;
  FixedList<float, kMaxCalibrationEntries> PhaseOffset;
  FixedList<float, kMaxCalibrationEntries> SteeringAmp;

  bool Complete() const { return !RangeBinIndexOffset.empty() && !PhaseOffset.empty() && !SteeringAmp.empty(); }
};

using CalibrationMap = std::map<int32_t, CalibrationData>;

// Adds the record of every device section to `map`. A section without an
// Int32 `deviceID`, or with a negative one, and an id the map already holds
// are FlowConfigurationError; a table of more than four values throws
// FixedListOverflow; a missing or mistyped table is left empty.
void ReadDeviceCalibration(gsl::span<const uint8_t> parameters, CalibrationMap& map);

}  // namespace Halvex::Corvane
