#pragma once
// Ids of the presence frames that the desktop program taps, and the source
// ids of presence3 rows.
#include <cstdint>

namespace Halvex::Corvane {

constexpr uint32_t SIGNAL_SEMANTIC_HUMAN_PRESENCE = 0xfa107e6e;
constexpr uint32_t ARRAY_SEMANTIC_NODE_NAME = 0x070c2575;
constexpr uint32_t ARRAY_SEMANTIC_HUMAN_PRESENCE = 0xb1533373;
constexpr uint32_t ARRAY_SEMANTIC_POWER_PER_BIN = 0xd0b6792e;

constexpr uint32_t SIGNAL_SEMANTIC_PRESENCE3 = 1738964245;
constexpr uint32_t ARRAY_SEMANTIC_TIMESTAMP_DOUBLE = 0x53971349;
constexpr uint32_t ARRAY_SEMANTIC_PRESENCESINGLE = 0x65c61065;
constexpr uint32_t ARRAY_SEMANTIC_PRESENCE_SOURCE_ID = 0xabaae52d;
constexpr uint32_t ARRAY_SEMANTIC_PRESENCESINGLE_TRACK_ID = 0x0a5ba45b;
constexpr uint32_t ARRAY_SEMANTIC_PRESENCE_CONFIDENCE = 0xa4103235;

// Values per presence3 row: counter, direction, distance, presence state, signal quality.
constexpr uint32_t kPresenceRowLength = 5;
// Elements of the human_presence array.
constexpr uint32_t kHumanPresenceLength = 5;

enum PresenceSourceId : uint32_t {
  kSourceDetectionBased = 1,
  kSourceCrudeTrack = 2,
  kSourceCombiner = 3,
};

}  // namespace Halvex::Corvane
