#pragma once
// Freeze intervals for the noise map from tracks rather than from presence:
// a window of `width` around every established track that does not walk,
// then the bounds of every active adaptive range filter. The list never
// grows beyond what the noise map accepts (10 pairs); later pairs are
// dropped, so the tracks of highest priority keep theirs.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Nodes/Tracker/BasicTrackEntry.h"

// One adaptive range filter's freeze window; status 2 is active.
struct ARFFilter {
  int32_t status = 0;
  float lower = 0.0f;  // m
  float upper = 0.0f;  // m
};

class NoiseMapFreezeController {
 public:
  static constexpr int32_t kActive = 2;
  static const std::size_t kMaxPairs;

  // maxPairs above the noise map's limit is held to it.
  explicit NoiseMapFreezeController(float width, std::size_t maxPairs = kMaxPairs);

  const std::vector<float>& runTrackControl(const std::vector<Halvex::Algorithms::BasicTrackEntry>& tracks,
                                            const std::vector<ARFFilter>& filters);
  // The window of an established track that does not walk.
  bool runFreezeControl(const Halvex::Algorithms::BasicTrackEntry& track, std::pair<float, float>& interval) const;

  float width;  // m
  std::vector<float> intervals;

 private:
  void append(float lower, float upper);

  std::size_t maxPairs_;
};
