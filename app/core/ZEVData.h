#pragma once
// One presence record, as the program shows and prints it.
#include <QMetaType>
#include <cstdint>

namespace Halvex {

enum class PresenceState : uint32_t { NoPresence = 0, Presence = 1, Unknown = 2 };

struct ZEVData {
  PresenceState state = PresenceState::Unknown;
  int32_t distance = 0;
  int32_t confidence = 0;
  uint64_t timestamp = 0;  // milliseconds since the epoch
  int32_t sequenceNumber = 0;
};

}  // namespace Halvex

Q_DECLARE_METATYPE(Halvex::ZEVData)
