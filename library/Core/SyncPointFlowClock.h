#pragma once
// The runner's clock: the system time of the current cycle, the frame counter
// and the pending sync points that nodes add (e.g. a recording's own frame
// times), which stamp the following input frames oldest first.
#include <cstddef>
#include <cstdint>

#include <boost/container/static_vector.hpp>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class SyncPointFlowClock : public FlowClock {
 public:
  static constexpr std::size_t kMaxSyncPoints = 32;

  // The oldest pending sync point, which is removed, or the cycle's time.
  uint64_t NextTimestamp() override;
  uint32_t FrameCounter() override { return frameCounter_; }
  // Throws a std::bad_alloc when kMaxSyncPoints are already pending.
  void AddSyncPoint(uint64_t timestamp) override;

  // Start of a run: the next cycle carries counter 0.
  void Restart();
  // Start of a cycle: takes the system time and advances the counter,
  // except on the first cycle of a run.
  void StartCycle();
  void DiscardOldestSyncPoint();
  std::size_t PendingSyncPoints() const { return syncPoints_.size(); }

 private:
  uint64_t currentTime_ = 0;
  bool firstCycle_ = true;
  uint32_t frameCounter_ = 0;
  // Sorted descending without duplicates: the back is the oldest.
  boost::container::static_vector<uint64_t, kMaxSyncPoints> syncPoints_;
};

}  // namespace Halvex::Corvane
