#pragma once
// Priority weights of detections and tracks from their mode, range, radial
// speed, signal-to-noise ratio and accumulated LLR. A weight vector holds the
// mode weights (0..2), range (3), speed (4), SNR (5), LLR (6), one weight per
// tag from 10 and the extra presence weight (17); a vector too short for an
// entry read is refused with std::out_of_range.
#include <cstdint>

#include <gsl/span>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/Tracker/TrackerTypes.h"

class trackEntry;

namespace Halvex::Algorithms {

class BasicTrackEntry;

// A presence filter's tag: an index into the tag weights.
using GAFTag = uint32_t;

struct Presence3FilterRecord {
  uint32_t state = 0;
};

struct Presence3FilterEntry {
  GAFTag tag = 0;
  const Presence3FilterRecord* record = nullptr;
};

}  // namespace Halvex::Algorithms

class PriorityLogicModule {
 public:
  using Weights = gsl::span<const float>;

  static uint32_t modeToPriorityIdx(mht::Modes mode) { return mode; }
  static uint32_t GAFTagToPriorityIdx(Halvex::Algorithms::GAFTag tag) { return tag + 10; }
  // 0 for a weight below 1e-4, else w (1 + min(x, max) / max).
  static float calculateWeight(float value, float weight, float maxValue);
  static float calculateDetectionPriorityWeight(const clusteringDetection& detection, mht::Modes mode, Weights w);
  static float calculateAddedDetectionWeight(const clusteringDetection& detection, Weights w);
  static float calculateTrackPriorityWeight(const trackEntry& track, mht::Modes mode, Weights w);
  static float calculateTrackPriorityWeight(const Halvex::Algorithms::BasicTrackEntry& track, mht::Modes mode,
                                            Weights w);
  static float calculateAddedTrackWeight(const trackEntry& track, Weights w);
  static float calculateAddedTrackWeight(const Halvex::Algorithms::BasicTrackEntry& track, Weights w);
  static float calcRoundedPriorityWeight(float weight, float precision);
  static float calculatePresence3PriorityWeight(const Halvex::Algorithms::Presence3FilterEntry& entry, Weights w);

  // Process-wide: the last tracker configured sets them.
  static float priority_max_range_;
  static float priority_max_rad_speed_;
  static float priority_max_snr_;
  static float priority_max_acc_llr_;
  static float priorityPrecision_;
  static bool enableRoundPriorityWeight_;
};
