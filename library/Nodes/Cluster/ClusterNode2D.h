#pragma once
// "cluster2D": collects the thresholding frames of "thresholding2D", one per
// range bin, until the frame of the map's last range bin arrives, then
// clusters the whole map and emits one cluster frame in the rows that the
// tracking nodes read through ClusterListHelper. Crossing and cluster records
// come from stores inside the node and its module: nothing is allocated per
// frame.
#include <cstdint>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Nodes/Cluster/ClusteringModule2D.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/DSP/ClusteringParameterHelper.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RDMapInfo.h"
#include "Nodes/DSP/RangeDopplerHelper.h"
#include "Nodes/Thresholding2D/Thresholding2DSemantics.h"

namespace Halvex::Corvane {

constexpr uint32_t kCluster2DTypeId = Fnv1a("cluster2D");

class ClusterNode2D : public FlowNode {
 public:
  static constexpr std::size_t kMaxCrossings = Algorithms::ClusteringModule::kMaxCrossings;

  explicit ClusterNode2D(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  void initialise();
  void extractThresholdingList(const Serialization::SignalFrame& frame);
  // Takes a record for one crossing row, unless it cannot be clustered.
  void addCrossing(const float* row);
  void serialiseClusteringList();
  void writeOutput(SignalFrame& slot, uint32_t counter, uint64_t timestamp);

  int32_t lastRangeBin_ = -1;
  bool geometryWritten_ = false;
  SinglyLinkedList_inv_xt<RDMapCoordBase> crossingList_;
  FixedRecordPool<RDMapCoordBase, kMaxCrossings> freeCrossings_;
  ClusterList clusterList_;
  boost::container::static_vector<float, Algorithms::ClusteringModule::kMaxClusters * kClusterRowLength> clusterRows_;
  Algorithms::ClusteringModule module_;
  frameConfig geometry_;
  RDMapInfo mapInfo_;
  RangeDopplerHelper rdHelper_;
  ClusteringParameterHelper clusteringHelper_;
  uint32_t clusterArray_ = ARRAY_SEMANTIC_CLUSTER_PD1;
  uint32_t crossingArray_ = ARRAY_SEMANTIC_THRESHOLDING_PD1;
  std::vector<float> crossingRows_;
  bool clusteringEnabled_ = true;
  // Whether the map's crossings are clustered, decided once at
  // initialisation: the module is sized only when clustering is enabled then.
  bool clustering_ = false;
  // Crossings of the current map that could not be clustered.
  uint32_t droppedCrossings_ = 0;
};

}  // namespace Halvex::Corvane
