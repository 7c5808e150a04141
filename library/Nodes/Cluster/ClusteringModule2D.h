#pragma once
// Clustering of one range-Doppler map's crossings for "cluster2D": the
// cumulative-SNR clustering of the global ClusteringModule, with its
// threshold table taken over the strided EPS window, an optional
// local-maximum test for seeds, and ten cluster records of its own. No
// range correction follows a cluster.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/container/static_vector.hpp>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/ClusteringModule.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RDMapCoord.h"
#include "Nodes/DSP/RDMapInfo.h"

namespace Halvex::Algorithms {

class ClusteringModule : public ::ClusteringModule {
 public:
  static constexpr std::size_t kMaxClusters = 10;
  // Crossings of one map that can be clustered: the node's record store.
  // The candidate array and the threshold table need no more entries,
  // whatever MaxNumDetections says.
  static constexpr std::size_t kMaxCrossings = 600;
  static constexpr std::size_t kMaxNeighbours = 8;

  // Set by the node's parameters before initialise.
  struct Settings {
    int32_t maxClusters = 0;
    int32_t maxDetections = 0;
    int32_t maxDetectionsPerRangeBin = 0;
    int32_t rangeStride = 1;
    int32_t dopplerStride = 1;
    // 0 or negative: no local-maximum test; 4: four neighbours; up to 8: eight.
    int32_t localMaxNeighbourhood = 0;
    float epsRange_m = 0.0f;
    float epsDoppler_Hz = 0.0f;
    std::optional<float> pfaMax;
    float maxRegionDoppler_Hz = 0.0f;
    float maxRegionRange_m = 0.0f;
  };

  // Sizes the buffers for maps of `rangeBinCount` bins with the settings and
  // the map geometry (kept by pointer), and builds the threshold table.
  // Negative caps, strides below 1, a neighbourhood above 8 and a
  // false-alarm limit never set are refused.
  void initialise(RDMapInfo* map, uint32_t rangeBinCount);

  // t_k = 2 (ln C(f, k) + ln k! - ln Pfa_max), in float, for k = 1 .. L:
  // f = (2g + 1)(2e + 1) cells of the strided EPS window (e, g its strided
  // half-widths) and L = min(f, max detections, (2e + 1) x max per range bin).
  void calculateThresholds(int32_t rangeStride, int32_t dopplerStride);

  // Neighbour positions of a seed: (row, column ∓ Doppler stride), (row ∓
  // range stride, column) and with eight neighbours also (row ∓ 1, column ∓
  // Doppler stride); columns wrap around the Doppler length.
  struct Position {
    int32_t row;
    int32_t col;
  };
  boost::container::static_vector<Position, kMaxNeighbours> generate_neighbours(const RDMapCoordBase& seed) const;

  // Gives a cluster of the last map back to the module's records.
  void releaseCluster(clusteringDetection* cluster) { clusterPool_.giveBack(cluster); }

  Settings settings;

 protected:
  // A seed must be a local maximum when the neighbourhood is 1 or more.
  bool seedAllowed(uint32_t seed) const override;

 private:
  // Every neighbour position holds a weaker crossing. A position outside
  // the map holds none.
  bool localMaxTest(const RDMapCoordBase& seed, uint32_t bucketCount) const;

  FixedRecordPool<clusteringDetection, kMaxClusters> clusterPool_;
  boost::container::static_vector<uint8_t, kMaxNeighbours> neighbourFlags_;
};

}  // namespace Halvex::Algorithms
