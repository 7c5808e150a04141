#pragma once
// Thresholding of one power profile against a threshold per range bin, and
// one-dimensional clustering of the bins above it: at the local peaks of
// each run of hits (at most `max clusters` rows), or wherever at least M of
// the last N bins were hits. Rows are appended to caller-owned vectors that
// were reserved beforehand, so a frame does not allocate.
#include <array>
#include <boost/container/static_vector.hpp>
#include <cstdint>
#include <vector>

namespace Halvex::Algorithms {

class ThresholdingModule1D {
 public:
  static constexpr std::size_t kClusterRowWidth = 10;
  static constexpr std::size_t kDetectionRowWidth = 4;
  static constexpr uint32_t kMaxWindow = 5;

  void initialize(const std::vector<float>& rangePerBin, const std::vector<float>& thresholdsPerBin,
                  int32_t maxDetections, int32_t maxClusters, bool debug,
                  const boost::container::static_vector<int, 2>& binInterval, bool mOfN, uint32_t m, uint32_t n);

  // Bins outside the vectors' lengths raise std::out_of_range.
  void runThresholding(const std::vector<float>& power, std::vector<float>& detectionRows,
                       std::vector<float>& clusterRows, int32_t& detectionCount, int32_t& clusterCount);

 private:
  // The hits of the last five bins, oldest overwritten first.
  class HitHistory {
   public:
    void Reset();
    void Push(bool hit);
    uint32_t CountLast(uint32_t n) const;

   private:
    std::array<uint8_t, kMaxWindow> entries_{};
    uint32_t start_ = 0;
    uint32_t write_ = 0;
    uint32_t count_ = 0;
  };

  uint32_t m_ = 1;
  uint32_t n_ = 1;
  boost::container::static_vector<int, 2> binInterval_;
  std::vector<float> thresholdsPerBin_;
  std::vector<float> rangePerBin_;
  bool mOfN_ = false;
  HitHistory history_;
  bool debug_ = false;
  int32_t maxClusters_ = 0;
  int32_t maxDetections_ = 0;
};

}  // namespace Halvex::Algorithms
