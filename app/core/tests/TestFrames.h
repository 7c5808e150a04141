#pragma once
// Frames built with the schema's builders, as tap nodes would hand them over.
#include <cstdint>
#include <variant>
#include <vector>

namespace Halvex::Testing {

using Values = std::variant<std::vector<int32_t>, std::vector<uint32_t>, std::vector<float>, std::vector<int16_t>,
                            std::vector<uint16_t>>;

struct TestArray {
  uint32_t semantic;
  Values values;
};

struct TestSignal {
  uint32_t semantic;
  std::vector<TestArray> arrays;  // stored in this order
};

// A size-prefixed SignalFrame; `stateChanges` are nested as given.
std::vector<uint8_t> buildFrame(const std::vector<TestSignal>& signals, uint32_t counter = 0, uint64_t timestamp = 0,
                                const std::vector<uint8_t>& stateChanges = {});

// The section "DetectionZone" as a size-prefixed ParameterSet; the decimation
// factor optionally stored as Int32 instead of UInt32.
std::vector<uint8_t> zoneStateChanges(uint32_t rangeBins, float rangeOffset, float binLength, uint32_t decimation,
                                      bool decimationAsInt32 = false);

}  // namespace Halvex::Testing
