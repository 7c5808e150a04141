#pragma once
// The node message in which a sync buffer announces a sync time: section
// "SyncPoint" with the parameter "Time", a UInt32 array [low word, high word];
// the message semantic is the sending buffer's node id.
#include <cstdint>

namespace Halvex::Corvane::SyncPoint {

constexpr uint32_t kSection = 0xa0fbea0c;
constexpr uint32_t kTimeKey = 0xdfe4e404;

}  // namespace Halvex::Corvane::SyncPoint
