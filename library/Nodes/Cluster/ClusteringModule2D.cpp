/*
 * Adapts the global clustering to strided detection maps. initialise hands sizes, record store and
 * limits to the base class and then has calculateThresholds build the table; during clustering,
 * seedAllowed filters seeds through localMaxTest, which looks up the positions from
 * generate_neighbours in the range buckets. Settings must be filled in before initialise.
 */
#include "Nodes/Cluster/ClusteringModule2D.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"

namespace Halvex::Algorithms {

void ClusteringModule::initialise(RDMapInfo* map, uint32_t rangeBinCount) {
  if (settings.rangeStride < 1 || settings.dopplerStride < 1) {
    throw Corvane::FlowConfigurationError("Stride_Range and Stride_Doppler must be at least 1 in cluster2D.");
  }
  if (!settings.pfaMax) {
    throw Corvane::FlowConfigurationError("Pfa_max is not set in cluster2D.");
  }
  const auto maxDetections = boost::numeric_cast<uint32_t>(settings.maxDetections);
  // Called for its check alone: a negative cap throws here, and the value is discarded.
  boost::numeric_cast<uint32_t>(settings.maxDetectionsPerRangeBin);
  ::ClusteringModule::initialise(map, std::min<uint32_t>(maxDetections, kMaxCrossings), rangeBinCount);
  loadMemoryPool(&clusterPool_);
  // EPS must be set before calculateThresholds, which reads it back in bins.
  setEPS(settings.epsRange_m, settings.epsDoppler_Hz);
  setMaxRegion(settings.maxRegionRange_m, settings.maxRegionDoppler_Hz, 0.0f);
  setMaxNumClusters(static_cast<unsigned>(std::max(settings.maxClusters, 0)));
  calculateThresholds(settings.rangeStride, settings.dopplerStride);
  // An entry per neighbour; more than eight raise the capacity error.
  neighbourFlags_.assign(static_cast<std::size_t>(std::max(settings.localMaxNeighbourhood, 0)), 0);
}

void ClusteringModule::calculateThresholds(int32_t rangeStride, int32_t dopplerStride) {
  // EPS of 2 x 2 bins gives e = g = 2 with stride 1, so 5 rows and 25 cells; range stride 2 makes
  // e = 1, so 3 rows and 15 cells.
  const float e = std::floor(static_cast<float>(epsRange()) / static_cast<float>(rangeStride));
  const float g = std::floor(static_cast<float>(epsDoppler()) / static_cast<float>(dopplerStride));
  const float rows = 2.0f * e + 1.0f;
  const float cells = (2.0f * g + 1.0f) * rows;
  // Multiplied in float, since the largest int32 cap times the rows would overflow an integer.
  const float crossings = std::min(static_cast<float>(settings.maxDetections),
                                   rows * static_cast<float>(settings.maxDetectionsPerRangeBin));
  // A cluster never has more members than a map has crossings, so entries
  // past that are never reached.
  const float length =
      std::max(std::min({crossings, cells, static_cast<float>(kMaxCrossings)}), 0.0f);
  std::vector<float> table;
  const float logPfa = std::log(*settings.pfaMax);
  float logChoose = 0.0f;
  float logFactorial = 0.0f;
  // Both logarithms are running sums, which avoids forming huge factorials. For 25 cells and Pfa
  // 1e-6 the first entry is 2 (ln 25 + 13.816), about 34.07. As k stays within the cell count, the
  // logarithm's argument stays positive.
  for (float k = 1.0f; k <= length; k += 1.0f) {
    logChoose += std::log((cells + 1.0f - k) / k);
    logFactorial += std::log(k);
    table.push_back(2.0f * (logChoose + logFactorial - logPfa));
  }
  useCumulativeTable(table);
}

boost::container::static_vector<ClusteringModule::Position, ClusteringModule::kMaxNeighbours>
ClusteringModule::generate_neighbours(const RDMapCoordBase& seed) const {
  const int32_t rangeStep = boost::numeric_cast<int16_t>(settings.rangeStride);
  const int32_t dopplerStep = boost::numeric_cast<int16_t>(settings.dopplerStride);
  const auto n = static_cast<int32_t>(mapInfo()->dopplerLength);
  const int32_t row = seed.getRow();
  const int32_t col = seed.getCol();
  // The remainder of a negative number is negative, hence the second step: with n = 64, column -1
  // becomes 63.
  const auto wrap = [n](int32_t c) { return n > 0 ? ((c % n) + n) % n : c; };
  boost::container::static_vector<Position, kMaxNeighbours> positions{
      {row, wrap(col - dopplerStep)},
      {row, wrap(col + dopplerStep)},
      {row - rangeStep, col},
      {row + rangeStep, col},
  };
  if (settings.localMaxNeighbourhood != 4) {
    for (const int32_t r : {row - 1, row + 1}) {
      positions.push_back({r, wrap(col - dopplerStep)});
      positions.push_back({r, wrap(col + dopplerStep)});
    }
  }
  return positions;
}

bool ClusteringModule::seedAllowed(uint32_t seed) const {
  return settings.localMaxNeighbourhood < 1 || localMaxTest(candidateCoord(seed), bucketCount());
}

bool ClusteringModule::localMaxTest(const RDMapCoordBase& seed, uint32_t bucketCount) const {
  const int32_t stride = settings.rangeStride;
  const int32_t k = static_cast<int32_t>(bucketCount);
  // These rows have a range neighbour at -1 or at k, just outside the map, so the loop would
  // refuse them too; this skips the lookup.
  if (seed.getRow() == stride - 1 || seed.getRow() == k - stride) {
    return false;
  }
  for (const Position& position : generate_neighbours(seed)) {
    if (position.row < 0 || position.row >= k) {
      return false;
    }
    const auto [first, end] = bucket(static_cast<uint32_t>(position.row));
    bool weaker = false;
    for (uint32_t i = first; i < end && !weaker; ++i) {
      const RDMapCoordBase& candidate = candidateCoord(i);
      // Strictly weaker: an equal neighbour blocks the seed, as does an empty position.
      weaker = candidate.getCol() == position.col && candidate.getPower() < seed.getPower();
    }
    if (!weaker) {
      return false;
    }
  }
  return true;
}

}  // namespace Halvex::Algorithms
