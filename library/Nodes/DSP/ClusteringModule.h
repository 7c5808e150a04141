#pragma once
// Density-based clustering of the threshold crossings of one range-Doppler
// map. Starting from the strongest crossing not yet considered, a seed whose
// neighbourhood (EPS range x EPS Doppler cells, Doppler wrapping around)
// holds enough strong crossings opens a cluster, which then grows through
// the neighbourhoods of its members within a maximum region around the seed.
// The neighbourhood thresholds keep the false-alarm probability of noise
// below a limit: method 1 counts neighbours above per-count SNR thresholds
// (binomial), method 2 sums their SNR against per-count limits (cumulative).
//
// Owner's order: initialise, loadMemoryPool, setEPS, setMaxRegion,
// setPfaMax, setMaxNumClusters, calculateThresholds; then doClustering once
// per map, giving every returned cluster back to the pool when done with it.
// All working buffers belong to the instance.
#include <cstdint>
#include <utility>
#include <vector>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/ModelAllocator.h"
#include "Nodes/DSP/RDMapCoord.h"
#include "Nodes/DSP/RDMapInfo.h"

class ClusteringModule {
 public:
  // Neighbours one core test can record: the largest count threshold of
  // method 1 (64 table entries + 1) and more than method 2's 64 entries.
  static constexpr unsigned kMaxRecordedNeighbours = 65;
  static constexpr unsigned kMaxTableEntries = 64;

  ClusteringModule() = default;
  virtual ~ClusteringModule() = default;
  ClusteringModule(const ClusteringModule&) = delete;
  ClusteringModule& operator=(const ClusteringModule&) = delete;

  // Sizes the buffers for maxDetections crossings over rangeBinCount range
  // bins; zeroes the dropped count.
  void initialise(RDMapInfo* map, unsigned maxDetections, unsigned rangeBinCount);
  // Neighbourhood half-widths in metres and Hz; the max region keeps its
  // sum with the EPS on each axis.
  void setEPS(float range_m, float doppler_Hz);
  // Growth limit around the seed; the power difference has no effect.
  void setMaxRegion(float range_m, float doppler_Hz, float powerDiff_dB);
  void setPfaMax(float pfaMax, float minThreshold_dB, unsigned method);
  void setRangeCorrectionParams(unsigned enable, float dopplerTolerance, float powerRatioLimit);
  void setMaxNumClusters(unsigned maxClusters) { maxClusters_ = maxClusters; }
  // Builds the threshold table of the current method; call after setEPS and
  // setPfaMax. Strides of 0 count as 1.
  void calculateThresholds(unsigned rangeStride, unsigned dopplerStride);
  void loadMemoryPool(RecordFreeList<clusteringDetection>* pool) { pool_ = pool; }

  // Appends the clusters of one map to `clusters` and sorts that whole list
  // by range bin (stable). `detections` must be in non-decreasing range-bin
  // order inside the map and hold at most maxDetections crossings
  // (std::invalid_argument otherwise, the lists unchanged); it is returned
  // intact. std::logic_error before initialise.
  void doClustering(SinglyLinkedList_inv_xt<RDMapCoordBase>& detections,
                    LinkedList_inv_xt<clusteringDetection>& clusters);
  // Forgets map and pool and releases the buffers and tables.
  void stop();

  // Signed Doppler distance of two centred indices on a wrapping axis of
  // length N (a power of two): indices 0 and N - 1 are one bin apart.
  static int dopplerDistance(int a, int b, unsigned N);

  int epsRange() const { return epsRange_; }
  int epsDoppler() const { return epsDoppler_; }
  int maxRegionRange() const { return maxRegionRange_; }
  int maxRegionDoppler() const { return maxRegionDoppler_; }
  float minThreshold() const { return minThreshold_; }
  // Count threshold T of the current table.
  unsigned thresholdCount() const { return thresholdCount_; }
  const float* binomialTable() const { return binomial_.empty() ? nullptr : binomial_.data(); }
  const float* cumulativeTable() const { return cumulative_.empty() ? nullptr : cumulative_.data(); }
  std::size_t tableSize() const { return method_ == 2 ? cumulative_.size() : binomial_.size(); }
  // Clusterings ended early by an empty pool since initialise.
  uint32_t droppedCount() const { return droppedCount_; }

 protected:
  // Whether a seed, flagged tried, goes on to its core test; every seed
  // does unless a variant adds its own test.
  virtual bool seedAllowed(uint32_t /*seed*/) const { return true; }
  // Replaces the threshold table by a method-2 table of the variant's own.
  void useCumulativeTable(const std::vector<float>& table);

  // For variants' seed tests, during doClustering: a candidate's crossing,
  // the candidates [first, end) of a range bin below bucketCount(), and the
  // number of range buckets K of the map.
  const RDMapCoordBase& candidateCoord(uint32_t index) const { return *candidates_[index].coord; }
  std::pair<uint32_t, uint32_t> bucket(uint32_t row) const { return {rangeIxes_[row], rangeIxes_[row + 1]}; }
  uint32_t bucketCount() const { return bucketCount_; }
  const RDMapInfo* mapInfo() const { return map_; }

 private:
  struct Candidate {
    RDMapCoordBase* coord;
    bool used;   // absorbed by a cluster
    bool tried;  // considered as a seed
  };
  enum class Variant { Seed, Growth };
  // The result of one core test: the recorded neighbours (pruned ones set
  // to kPruned) and the window position at which the scan ended.
  struct CoreTest {
    bool passed = false;
    uint32_t stop = 0;
    uint32_t windowEnd = 0;
    unsigned recorded = 0;
  };
  static constexpr uint32_t kPruned = UINT32_MAX;

  void checkDetections(const SinglyLinkedList_inv_xt<RDMapCoordBase>& detections) const;
  void loadCandidates(SinglyLinkedList_inv_xt<RDMapCoordBase>& detections);
  void returnCandidates(SinglyLinkedList_inv_xt<RDMapCoordBase>& detections);
  // The untried, unused candidate opening the next cluster; -1 when none is left.
  int64_t nextSeed();
  // Opens, grows and finishes one cluster around a seed that passed its test.
  void formCluster(uint32_t seed, const CoreTest& seedTest, clusteringDetection& cluster);
  CoreTest coreTest(uint32_t centre, Variant variant);
  bool countTest(uint32_t centre, uint32_t begin, CoreTest& test);
  bool cumulativeTest(uint32_t centre, uint32_t begin, Variant variant, CoreTest& test);
  // Window of a centre: [first, end) candidate indices.
  void window(uint32_t centre, uint32_t& first, uint32_t& end) const;
  bool isNeighbour(uint32_t centre, uint32_t other, int eps) const;
  bool inMaxRegion(uint32_t seed, uint32_t other) const;
  void absorb(uint32_t index, clusteringDetection& cluster);
  void correctRange(clusteringDetection& cluster) const;
  void sortByRangeBin(LinkedList_inv_xt<clusteringDetection>& clusters) const;
  float snr(uint32_t index) const;

  RDMapInfo* map_ = nullptr;
  RecordFreeList<clusteringDetection>* pool_ = nullptr;
  unsigned rangeBinCount_ = 188;
  unsigned maxClusters_ = 10;
  unsigned thresholdCount_ = 8;
  float minThreshold_ = 10.0f;
  int epsRange_ = 6;
  int epsDoppler_ = 3;
  int maxRegionRange_ = 1000;
  int maxRegionDoppler_ = 4096;
  unsigned method_ = 1;
  float pfaMax_ = 1e-10f;
  unsigned rangeCorrection_ = 0;
  float dopplerTolerance_ = 0.0f;
  float powerRatioLimit_ = 0.0f;
  FastVector<float> binomial_;
  DefaultVector<float> cumulative_;
  uint32_t droppedCount_ = 0;

  // Per map: the crossings, their range-bin bucket starts (entry j = first
  // candidate with bin >= j; entry K = candidate count), each bucket's first
  // candidate not yet flagged, the growth chain of the current cluster and
  // the neighbours of the current test.
  FastVector<Candidate> candidates_;
  uint32_t candidateCapacity_ = 0;
  uint32_t bucketCount_ = 0;
  FastVector<uint32_t> rangeIxes_;
  FastVector<uint32_t> bucketCursor_;
  FastVector<uint32_t> chain_;
  FastVector<uint32_t> found_;
};
