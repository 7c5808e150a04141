#pragma once
// The flow node that runs one nodelet, one range-bin sample per Process call,
// as the chip's 8051 core runs it: all wrappers of a flow share the static
// configuration block (shared memory "NodeletGlobalConfig", 512 bytes,
// alignment 16), each owns a zero-filled nodelet context, and a 19-byte
// sample record travels from wrapper to wrapper in SIGNAL_SEMANTIC_NODELET.
//
// Wrappers are made for subgraph partitions: the one carrying the
// subgraph-end flag returns EndOfSubgraphData after the last sample of a
// frame. The app logic wrappers never advance: every call is a whole frame.
// Frame-end signals (decimated radar frame, detector presence and curves)
// come with the frame's last sample.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Nodes/Nodelet/NodeletFrameTemplate.h"
#include "Nodes/Nodelet/NodeletSettings.h"
#include "Nodes/Nodelet/algorithms/nodelet.h"

namespace Halvex::Corvane::Nodelet {

using NodeletContextPtr = std::unique_ptr<void, std::function<void(void*)>>;

// A zero-filled context of the nodelet's own type, freed with that type.
template <typename Context>
NodeletContextPtr create_nodelet_unique_ptr() {
  return NodeletContextPtr(new Context{}, [](void* context) { delete static_cast<Context*>(context); });
}

// Where a wrapper's sample comes from.
enum class NodeletInput {
  Payload,            // the previous wrapper's record
  BoxcarDecimation,   // radar bins g*D .. g*D+D-1
  FilterDecimation,   // radar bins g*D-5 .. g*D+5
  ProximityFeatures,  // Q of radar bins 5, 7, 9, 11, 13
};

// The signal a wrapper adds to the nodelet signal.
enum class NodeletExtraSignal {
  None,
  RadarFrame,      // decimated I/Q, at frame end
  DetectorCurves,  // presence record, powers, thresholds, range axis, at frame end
  Presence,        // presence record, every call
  Proximity,       // the network's output, every call
};

// Divisors and per-bin state a nodelet relies on; checked at build-up.
enum NodeletNeeds : uint32_t {
  kNeedsNothing = 0,
  kNeedsNormFactor = 1,
  kNeedsWeightFactor = 2,
  kNeedsIirWeightA = 4,
  kNeedsOccupancyWindow = 8,
  kNeedsPerBinState = 16,  // at most 24 decimated bins
  kIndexesByRangeBin = 32,  // the incoming range bin selects one of 24 states or thresholds
};

struct NodeletDescription {
  uint32_t name;  // FNV-1a of the nodelet's name
  NodeletInput input;
  NodeletExtraSignal extra;
  bool wholeFrames;  // every call is a frame of one sample
  bool detector;     // applies sensitivity and range
  uint32_t needs;
  NodeletContextPtr (*createContext)();
  void (*setParameters)(void* context, const rw_config_t* config);
  void (*prepareFrame)(void* context, const rw_config_t* config);
  void (*process)(void* context, const rw_config_t* config, nodelet_sample_t* sample);
};

// Everything the ten wrappers share; they differ only in their description.
class NodeletWrapperBase : public FlowNode {
 public:
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 protected:
  NodeletWrapperBase(uint32_t nodeId, const NodeletDescription& nodelet)
      : FlowNode(nodeId), nodelet_(nodelet), plainFrame_(nodelet.name) {}

 private:
  rw_config_t& AcquireBlock();
  void CheckNeeds(const rw_config_t& block) const;
  void TakeSample(const Serialization::SignalFrame* input, nodelet_sample_t& record);
  void Decimate(const Serialization::SignalFrame* input, nodelet_sample_t& record, int firstTapOffset, int taps);
  void WriteOutput(SignalFrame& slot, const Serialization::SignalFrame* input, const nodelet_sample_t& record,
                   bool frameEnd);

  const NodeletDescription& nodelet_;
  const NodeletFrameTemplate plainFrame_;
  rw_config_t* config_ = nullptr;
  NodeletContextPtr context_;
  NodeletSettings settings_;
  int32_t samplesPerFrame_ = 0;  // the decimated range bins
  std::vector<nodelet_sample_t> records_;  // one per sample, kept from frame to frame
  uint32_t sampleIndex_ = 0;
  // Frame-end arrays, kept so that they are allocated once.
  std::vector<int16_t> iqRows_;
  std::vector<uint32_t> powers_;
};

// One wrapper per nodelet, N being the FNV-1a of the nodelet's name.
template <uint32_t N>
struct NodeletTraits;

template <uint32_t N>
class NodeletWrapper final : public NodeletWrapperBase {
 public:
  explicit NodeletWrapper(uint32_t nodeId) : NodeletWrapperBase(nodeId, NodeletTraits<N>::kDescription) {}
};

}  // namespace Halvex::Corvane::Nodelet
