/*
 * Hands out timestamps from a small sorted store of sync points, falling back to the time
 * StartCycle last took. AddSyncPoint keeps the order that lets NextTimestamp and
 * DiscardOldestSyncPoint pop the oldest from the back. Restart resets only the counter state;
 * pending points survive it.
 */
#include "Core/SyncPointFlowClock.h"

#include <algorithm>
#include <functional>
#include <new>

#include "Core/WallClock.h"

namespace Halvex::Corvane {
namespace {

// The text hosts have always seen for a full sync-point array.
class SyncPointOverflow : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "boost::container::bad_alloc thrown"; }
};

}  // namespace

uint64_t SyncPointFlowClock::NextTimestamp() {
  if (syncPoints_.empty()) {
    return currentTime_;
  }
  const uint64_t oldest = syncPoints_.back();
  syncPoints_.pop_back();
  return oldest;
}

void SyncPointFlowClock::AddSyncPoint(uint64_t timestamp) {
  // This check precedes the duplicate removal, so with 32 points pending even a timestamp already
  // held throws.
  if (syncPoints_.size() == syncPoints_.capacity()) {
    throw SyncPointOverflow();
  }
  syncPoints_.push_back(timestamp);
  std::sort(syncPoints_.begin(), syncPoints_.end(), std::greater<uint64_t>());
  syncPoints_.erase(std::unique(syncPoints_.begin(), syncPoints_.end()), syncPoints_.end());
}

void SyncPointFlowClock::Restart() {
  firstCycle_ = true;
  frameCounter_ = 0;
}

void SyncPointFlowClock::StartCycle() {
  currentTime_ = MillisecondsSinceEpoch();
  if (firstCycle_) {
    firstCycle_ = false;
  } else {
    ++frameCounter_;
  }
}

void SyncPointFlowClock::DiscardOldestSyncPoint() {
  if (!syncPoints_.empty()) {
    syncPoints_.pop_back();
  }
}

}  // namespace Halvex::Corvane
