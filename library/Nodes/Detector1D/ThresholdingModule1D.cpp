/*
 * Scans one power profile bin by bin over an inclusive bin interval, marks each bin above its own
 * threshold as a hit and turns hits into cluster rows. initialize copies the tables and settings
 * and has to come before runThresholding, which clears the hit history and both output vectors on
 * every call, so no detection state passes from one profile to the next.
 */
#include "Nodes/Detector1D/ThresholdingModule1D.h"

#include <algorithm>
#include <stdexcept>

namespace Halvex::Algorithms {

void ThresholdingModule1D::HitHistory::Reset() {
  entries_.fill(0);
  start_ = 0;
  write_ = 0;
  count_ = 0;
  // Five misses bring count_ to kMaxWindow, so CountLast has a full window from the first bin on,
  // with the bins before the interval counted as misses.
  for (uint32_t i = 0; i < kMaxWindow; ++i) {
    Push(false);
  }
}

void ThresholdingModule1D::HitHistory::Push(bool hit) {
  entries_[write_] = hit ? 1 : 0;
  write_ = (write_ + 1) % kMaxWindow;
  if (count_ == kMaxWindow) {
    start_ = (start_ + 1) % kMaxWindow;
  } else {
    ++count_;
  }
}

uint32_t ThresholdingModule1D::HitHistory::CountLast(uint32_t n) const {
  uint32_t hits = 0;
  for (uint32_t k = 0; k < std::min(n, count_); ++k) {
    // Walks back from the newest entry. Adding kMaxWindow before subtracting keeps the unsigned
    // index from wrapping: write_ 0 and k 0 give (0 + 5 - 1) % 5 = 4.
    hits += entries_[(write_ + kMaxWindow - 1 - k) % kMaxWindow];
  }
  return hits;
}

void ThresholdingModule1D::initialize(const std::vector<float>& rangePerBin, const std::vector<float>& thresholdsPerBin,
                                      int32_t maxDetections, int32_t maxClusters, bool debug,
                                      const boost::container::static_vector<int, 2>& binInterval, bool mOfN, uint32_t m,
                                      uint32_t n) {
  rangePerBin_ = rangePerBin;
  thresholdsPerBin_ = thresholdsPerBin;
  maxDetections_ = maxDetections;
  maxClusters_ = maxClusters;
  debug_ = debug;
  binInterval_ = binInterval;
  mOfN_ = mOfN;
  m_ = m;
  n_ = n;
  history_.Reset();
}

void ThresholdingModule1D::runThresholding(const std::vector<float>& power, std::vector<float>& detectionRows,
                                           std::vector<float>& clusterRows, int32_t& detectionCount,
                                           int32_t& clusterCount) {
  detectionCount = 0;
  clusterCount = 0;
  detectionRows.clear();
  clusterRows.clear();
  history_.Reset();
  if (binInterval_.size() != 2) {
    throw std::out_of_range("vector::at out of range");
  }
  const int first = binInterval_[0];
  const int last = binInterval_[1];
  for (int i = first; i <= last; ++i) {
    const auto bin = static_cast<std::size_t>(i);
    const float p = power.at(bin);
    // Equality is a miss, and so is a NaN threshold, because a comparison with NaN is false.
    const bool hit = p > thresholdsPerBin_.at(bin);
    history_.Push(hit);
    if (!hit) {
      continue;
    }
    if (debug_ && detectionCount < maxDetections_) {
      detectionRows.insert(detectionRows.end(), {static_cast<float>(i), 0.0f, p, 0.0f});
      ++detectionCount;
    }
    // Testing i < last first keeps the look-ahead inside the interval, so the last bin reads no
    // neighbour.
    const bool nextHit = i < last && power.at(bin + 1) > thresholdsPerBin_.at(bin + 1);
    bool cluster = false;
    if (mOfN_) {
      cluster = history_.CountLast(n_) >= m_;
    } else if (clusterCount < maxClusters_) {
      // Powers 5, 9, 7 in one run give rows at 9 (9 > 7) and at 7 (the next bin misses). On a
      // plateau of equal powers only its last bin can qualify.
      cluster = !nextHit || p > power.at(bin + 1);
    }
    if (cluster) {
      clusterRows.insert(clusterRows.end(), {0.0f, rangePerBin_.at(bin), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, p, 0.0f, 0.0f});
      ++clusterCount;
    }
  }
}

}  // namespace Halvex::Algorithms
