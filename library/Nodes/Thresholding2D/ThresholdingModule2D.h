#pragma once
// Thresholding of one range-Doppler row at a time against its noise row, for
// the two-dimensional thresholding node. The examined Doppler cells are the
// noise map's two intervals; each range bin keeps its strongest crossings
// (at most max detections per range bin, and at most max detections over
// the whole map), handed out strongest first until the next call. Records
// and the selection heap live inside the module: nothing is allocated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RDMapCoord.h"

namespace Halvex::Algorithms {

// The two Doppler intervals of a noise row, in transform order: the
// negative side [a0, a1] and the positive side [b0, b1].
struct DopplerIntervals {
  uint32_t a0 = 0;
  uint32_t a1 = 0;
  uint32_t b0 = 0;
  uint32_t b1 = 0;

  uint32_t NegativeCount() const { return a1 - a0 + 1; }
  uint32_t PositiveCount() const { return b1 - b0 + 1; }
};

class ThresholdingModule {
 public:
  static constexpr std::size_t kMaxCrossings = 60;
  static constexpr std::size_t kMaxRangeBins = 300;

  ThresholdingModule() = default;
  ThresholdingModule(const ThresholdingModule&) = delete;
  ThresholdingModule& operator=(const ThresholdingModule&) = delete;

  // Strides of at least 1 (FlowConfigurationError otherwise).
  void setStride(int32_t rangeStride, int32_t dopplerStride);
  void setMaxDetections(int32_t maxDetections, int32_t maxPerRangeBin);
  // The examined range bins [first, last] and the linear threshold factor of
  // each of them, stored from the first bin on: 10^(y/10), y the dB value
  // that the breakpoint table gives at bin × binLength (std::out_of_range
  // with fewer than two breakpoints). More than 300 bins raise the
  // capacity error; a last bin below the first leaves no bin to examine.
  void setThresholds(int32_t firstBin, int32_t lastBin, float binLength, const std::vector<float>& ranges,
                     const std::vector<float>& dB);

  // Thresholds one row: `row` holds the power of every transform index,
  // `noise` the positive-side noise values followed by the negative-side
  // ones. The crossings of the previous call go back to the free records
  // first. The intervals must lie within the row.
  void runThresholding(const float* row, const float* noise, const DopplerIntervals& intervals, uint32_t rangeBin);

  // The crossings of the last call, strongest first (Doppler index in
  // transform order until the caller centres it).
  SinglyLinkedList_inv_xt<RDMapCoordBase>& crossings() { return crossingList_; }
  uint64_t exhaustedCount() const { return exhaustedCount_; }
  uint64_t mapCount() const { return mapCount_; }

 private:
  // Examines c = from, from + stride, ... up to `to`; W = noise[c - from].
  void thresholding(const float* row, const float* noise, int16_t rangeBin, uint32_t from, uint32_t to, float thr);

  int32_t rangeStride_ = 1;
  int32_t dopplerStride_ = 1;
  int32_t maxDetections_ = 0;
  int32_t maxDetectionsPerRangeBin_ = 0;
  std::array<int32_t, 2> binInterval_{0, 0};
  boost::container::static_vector<float, kMaxRangeBins> thresholds_;
  SinglyLinkedList_inv_xt<RDMapCoordBase> crossingList_;
  FixedRecordPool<RDMapCoordBase, kMaxCrossings> freeRecords_;
  uint64_t exhaustedCount_ = 0;
  uint64_t mapCount_ = 0;
  // Min-heap on power: the weakest kept crossing on top.
  boost::container::static_vector<RDMapCoordBase*, kMaxCrossings + 1> heap_;
};

}  // namespace Halvex::Algorithms
