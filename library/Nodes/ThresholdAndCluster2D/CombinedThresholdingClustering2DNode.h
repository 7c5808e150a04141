#pragma once
// "thresholdAndCluster2D": receives, one range bin at a time, the rows of a
// range-Doppler power map and the matching noise-map rows, thresholds each
// row as it arrives and, at the last range bin of a map, clusters the
// crossings and emits one cluster frame (clusters, and the crossings when the
// thresholding's debug switch is on). One node serves the map kind (fast or
// slow) of its range-Doppler configuration. Once running, parameter
// deliveries are transient-blockout messages of the presence logic, to which
// a slow-map node answers with a frame-transient event.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Schema.h"
#include "Nodes/DSP/ClusteringModule.h"
#include "Nodes/DSP/ClusteringParameterHelper.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RangeDopplerHelper.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"
#include "Nodes/DSP/ThresholdParamHelper.h"
#include "Nodes/DSP/ThresholdingModule.h"

namespace Halvex::Corvane {

struct transientBlockoutMsg {
  uint8_t blockoutFlag = 0;
  float triggerTime = 0.0f;
  int32_t sender = 0;
};

class CombinedThresholdingClustering2DNode : public FlowNode, private RegisterParameter::Adapter {
 public:
  explicit CombinedThresholdingClustering2DNode(uint32_t nodeId) : FlowNode(nodeId) {}
  ~CombinedThresholdingClustering2DNode() override;

  // Before the first frame geometry: parameters; afterwards: blockout messages.
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  struct PoolRelease {
    void operator()(MemoryPool_linkedlist<RDMapCoordBase>* pool) const;
    void operator()(MemoryPool_linkedlist<clusteringDetection>* pool) const;
  };
  using CrossingPool = std::unique_ptr<MemoryPool_linkedlist<RDMapCoordBase>, PoolRelease>;
  using ClusterPool = std::unique_ptr<MemoryPool_linkedlist<clusteringDetection>, PoolRelease>;

  void registerParameters(gsl::span<const ParameterSection> sections);
  RDType rdType() const;
  void initialise();
  void checkParameters(const RangeDopplerConfig& config) const;
  // Crossings and clusters of one map never outnumber its cells, so pools
  // and buffers sized from the configured caps need hold no more than that.
  uint32_t capToMap(uint32_t requested) const;
  void initialiseThresholding(const RangeDopplerConfig& config);
  void initialiseClustering();
  // False when the frame holds no row yet.
  bool populateRangeDopplerVector(const Serialization::SignalFrame* frame);
  bool populateNoiseMapVector(const Serialization::SignalFrame* frame);
  void completeMap(SignalFrame& output, uint32_t counter, uint64_t timestamp);
  // Gives the map's crossings and any cluster not yet written back to their pools.
  void releaseMapRecords();
  void createThresholdingOutput();
  void createClusteringOutput();
  void serialiseThresholdingDetection(const RDMapCoordBase& crossing);
  void serialiseClusteringDetection(const clusteringDetection& cluster);
  void handleTransientBlockOutMsg(gsl::span<const uint8_t> parameters);
  bool notifyTransientBlockOutMsg(const transientBlockoutMsg& msg);
  void notifyFrameTransientEvent();

  frameConfig frameGeometry_;
  RangeDopplerHelper rdHelper_;
  ThresholdParamHelper thresholdHelper_;
  ClusteringParameterHelper clusteringHelper_;
  RDMapInfo map_;
  std::unique_ptr<ThresholdingModule> thresholding_;
  std::unique_ptr<ClusteringModule> clustering_;
  CrossingPool crossingPool_;
  ClusterPool clusterPool_;
  // Stands in for the detection list while thresholding is off.
  SinglyLinkedList_inv_xt<RDMapCoordBase> noCrossings_;
  LinkedList_inv_xt<clusteringDetection> clusters_;

  bool firstOutputWritten_ = false;
  uint32_t rangeDopplerBin_ = 0;
  uint32_t noiseBin_ = 0;
  std::array<uint32_t, 4> noiseIntervals_{};
  const float* rangeDopplerRow_ = nullptr;
  std::vector<float> noiseRow_;
  std::size_t dopplerLength_ = 0;
  uint32_t mapCells_ = 0;
  std::vector<float> crossingValues_;
  std::vector<float> clusterValues_;
  uint32_t clusterArraySemantic_ = 0;
  uint32_t crossingArraySemantic_ = 0;
  flatbuffers::FlatBufferBuilder messageBuilder_;
  transientBlockoutMsg lastBlockout_;
  std::string outputFolder_ = "./";

  // Parameters.
  bool enableThresholding_ = false;
  int memoryModel_ = 1;
  std::array<float, 4> dopplerMinMax_{};
  int strideDoppler_ = 1;
  int strideRange_ = 1;
  int maxNumDetsPerRangeBin_ = 0;
  int maxNumDetections_ = 0;
  int numPts_ = 0;
  bool enableClustering_ = false;
  float epsRange_ = 0.0f;
  float epsDoppler_ = 0.0f;
  float pfaMax_ = 0.0f;
  int pfaMethod_ = 0;
  bool powerBasedClusterCentre_ = false;
  float maxRegionPowerDiff_dB_ = 0.0f;
  float maxRegionDopplerDiff_ = 0.0f;
  float maxRegionRangeDiff_ = 0.0f;
  bool controlEnable_ = false;
  bool autoTrigger_ = false;
  float disableTime_ = 0.0f;
  std::array<float, 2> minMaxDisableTime_{};
};

}  // namespace Halvex::Corvane
