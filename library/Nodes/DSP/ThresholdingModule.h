#pragma once
// Thresholding of range-Doppler rows against a noise map: every examined cell
// of a range bin whose power reaches the noise power times the bin's
// threshold is a crossing; the strongest crossings per range bin and per map
// are kept, as pool records, in the detection list (range bins in call
// order, strongest first within a bin).
//
// Owner's order: setRangeBins, setDopplerBins, setStride, loadMemoryPool,
// init; then per map runThresholding for each row, read detectionList after
// the last row, and clean_detection_vect before the next map.
#include <cstdint>
#include <vector>

#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/ModelAllocator.h"
#include "Nodes/DSP/RDMapCoord.h"

class ThresholdingModule {
 public:
  // runThresholding results.
  enum Status : int {
    kDone = 0,
    kOutsideRangeBins = -1,
    kNoCapacity = -2,
    kPoolExhausted = -3,
    kSkippedByStride = -4,
  };

  ThresholdingModule() = default;
  virtual ~ThresholdingModule() = default;
  ThresholdingModule(const ThresholdingModule&) = delete;
  ThresholdingModule& operator=(const ThresholdingModule&) = delete;

  // Sizes the thresholds to last range bin + 1, stores the caps, reserves the
  // per-bin heap and builds the thresholds. Call after setRangeBins.
  void init(const std::vector<float>& thresholds_dB, const std::vector<float>& ranges, unsigned maxPerRangeBin,
            unsigned maxDetections, float rangeOffset);
  // One value applies to every range bin; more are breakpoints (metres,
  // dB) interpolated over the bins' ranges above the map's first bin.
  void init_interpolated_vect(const std::vector<float>& thresholds_dB, const std::vector<float>& ranges,
                              float rangeOffset);
  std::vector<float> interpolate_threshold_vector(std::vector<float> ranges, const std::vector<float>& thresholds_dB,
                                                  float rangeOffset) const;
  // Range of bins 0 .. last range bin above the first bin.
  std::vector<float> generateRangeVector() const;

  // Also publishes the bin distance as RDMapCoordInterp's process-wide one.
  void setRangeBins(unsigned first, unsigned last, float binDistance);
  // Centred Doppler indices; cells strictly between the notch ends are
  // skipped. N must be a power of two (std::invalid_argument otherwise).
  void setDopplerBins(unsigned N, unsigned start, unsigned notchLow, unsigned notchHigh, unsigned end);
  // A range stride of 0 or 1 thresholds every bin; a Doppler stride of 0
  // steps by 1.
  void setStride(unsigned rangeStride, unsigned dopplerStride);
  void loadMemoryPool(MemoryPool_linkedlist<RDMapCoordBase>* pool) { pool_ = pool; }

  // Thresholds one row; power and noise hold the bin's N values in transform
  // order. A bin beyond the thresholds throws std::out_of_range.
  int runThresholding(const float* power, const float* noise, unsigned rangeBin);
  // Gives the whole detection list back to the pool.
  void clean_detection_vect();

  unsigned firstRangeBin() const { return firstRangeBin_; }
  unsigned lastRangeBin() const { return lastRangeBin_; }
  unsigned notchLow() const { return notchLow_; }
  unsigned notchHigh() const { return notchHigh_; }
  const std::vector<float>& thresholds() const { return thresholds_; }
  // Times a row found the pool empty.
  uint32_t exhaustedCount() const { return exhaustedCount_; }

  // Crossings kept for the current map; read by the owner after the last row.
  SinglyLinkedList_inv_xt<RDMapCoordBase> detectionList;

 private:
  // Centred Doppler index to transform index.
  unsigned transformIndex(uint64_t c) const;
  // Visits the row's cells, by any stride or by one (those by one skipping
  // blocks where none crosses); false when a visit found the pool run out.
  template <typename Visit>
  bool scanStrided(Visit& visit) const;
  template <typename Visit>
  bool scanContiguous(const float* power, const float* noise, float threshold, Visit& visit) const;

  unsigned firstRangeBin_ = 0;
  unsigned lastRangeBin_ = 0;
  unsigned dopplerStart_ = 0;
  unsigned notchLow_ = 0;
  unsigned notchHigh_ = 0;
  unsigned dopplerEnd_ = 0;
  unsigned rangeStride_ = 1;
  unsigned dopplerStride_ = 1;
  unsigned maxDetections_ = 0;
  unsigned maxPerRangeBin_ = 0;
  unsigned dopplerLength_ = 0;
  unsigned dopplerLengthLog2_ = 0;
  float binDistance_ = 0.0f;
  std::vector<float> thresholds_;
  uint32_t exhaustedCount_ = 0;
  MemoryPool_linkedlist<RDMapCoordBase>* pool_ = nullptr;
  // Min-heap on power (weakest on top) of one row's kept crossings; each
  // instance has its own, reserved by init.
  FastVector<RDMapCoordBase*> heap_;
};
