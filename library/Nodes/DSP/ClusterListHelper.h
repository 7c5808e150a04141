#pragma once
// Reads cluster frames for the tracking nodes: the slow map's clusters are
// held between frames and handed out again, as copies, with every fast
// frame. Records come from a pool, so a frame may bring at most as many rows
// as the pool has free records; surplus rows are dropped with a warning.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/Schema.h"
#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/ClusteringParameterHelper.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RangeDopplerHelper.h"

namespace Halvex::Corvane {

constexpr uint32_t SIGNAL_SEMANTIC_CLUSTER = 3217114957;
constexpr uint32_t ARRAY_SEMANTIC_CLUSTER_PD0 = 1608806454;
constexpr uint32_t ARRAY_SEMANTIC_CLUSTER_PD1 = 1625584073;
// Floats per cluster row.
constexpr uint32_t kClusterRowLength = 10;

using ClusterPool = MemoryPool_linkedlist<clusteringDetection>;
using ClusterList = LinkedList_inv_xt<clusteringDetection>;

class ClusterListHelper {
 public:
  // One range-Doppler and one clustering helper per RD semantic (an unknown
  // one throws std::out_of_range). A given pool stays the caller's.
  ClusterListHelper(const std::vector<uint32_t>& rdSemantics, gsl::span<const ParameterSection> sections,
                    ClusterPool* clusterPool = nullptr);
  ~ClusterListHelper();
  ClusterListHelper(const ClusterListHelper&) = delete;
  ClusterListHelper& operator=(const ClusterListHelper&) = delete;

  void update(gsl::span<const uint8_t> bytes);
  // Builds the map geometries of the valid clustering helpers and, with
  // createPool, fills the pool with a record for every cluster they may
  // bring (the slow map's doubled: it is held as well as handed out).
  void initialise(const frameConfig& geometry, bool createPool);
  // Takes the frame's clusters into lists (indexed by PD index: 0 slow,
  // 1 fast). True in the pair when the frame brings no fast list to track.
  // An array without rows counts: an empty slow map drops the held records,
  // an empty fast map gives an empty fast list to track.
  std::pair<RDType, bool> extractRDType(const Serialization::SignalFrame* frame, std::vector<ClusterList>& lists);

  ClusterPool* pool = nullptr;
  std::map<RDType, RangeDopplerHelper*> rdHelpers;
  std::map<RDType, ClusteringParameterHelper*> clusteringHelpers;
  std::map<RDType, RDMapInfo> mapInfos;
  ClusterList held;
  // Appends copies of the held slow records to `list`.
  void copyHeld(ClusterList& list);

 private:
  void takeRows(const Serialization::VariantArray& array, RDType type, ClusterList& list);

  bool ownsPool_ = false;
};

}  // namespace Halvex::Corvane
