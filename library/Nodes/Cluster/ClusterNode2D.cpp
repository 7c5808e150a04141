/*
 * Gathers the crossing rows of one range-Doppler map, frame by frame, and turns them into a single
 * output frame once the last range bin has come in. Process drives the flow: the first frame with
 * a valid geometry sizes the module through initialise, and extractThresholdingList then keeps the
 * raw rows for output while addCrossing links records for the clusterable ones. On the last bin
 * the module fills the cluster list, serialiseClusteringList flattens it, and writeOutput sends
 * clusters and raw crossings together. Parameters must be set before that first geometry, because
 * the threshold table and buffers are sized from them there.
 */
#include "Nodes/Cluster/ClusterNode2D.h"

#include <algorithm>
#include <cmath>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/DSP/RangeDopplerTables.h"
#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"
#include "Nodes/NodeSizeInfo.h"
#include "Nodes/RangeDoppler/RangeDopplerSemantics.h"
#include "Nodes/Thresholding2D/Thresholding2DSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kMaxPerRangeBinKey = Fnv1a("MaxNumDetsPerRangeBin");
constexpr uint32_t kMaxDetectionsKey = Fnv1a("MaxNumDetections");
constexpr uint32_t kStrideRangeKey = Fnv1a("Stride_Range");
constexpr uint32_t kStrideDopplerKey = Fnv1a("Stride_Doppler");
constexpr uint32_t kEnableLocalMaxKey = Fnv1a("EnableLocalMax");
constexpr uint32_t kMaxNumClustersKey = Fnv1a("MaxNumClusters");
constexpr uint32_t kEnableClusteringKey = Fnv1a("EnableClustering");
constexpr uint32_t kEpsRangeKey = Fnv1a("EPSRange");
constexpr uint32_t kEpsDopplerKey = Fnv1a("EPSDoppler");
constexpr uint32_t kPfaMaxKey = Fnv1a("Pfa_max");
constexpr uint32_t kMaxRegionDopplerKey = Fnv1a("MaxRegion_DopplerDiff");
constexpr uint32_t kMaxRegionRangeKey = Fnv1a("MaxRegion_RangeDiff");

// A crossing row's index column as a record index: a whole number that an
// int16 holds; anything else (a damaged frame's NaN, say) has no cell.
bool IndexValue(float value, int16_t& index) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. It has to precede the cast, since converting a float outside the int16 range is undefined
  // behaviour.
  if (!(value >= -32768.0f && value < 32768.0f)) {
    return false;
  }
  // The cast drops a fraction towards zero, so 5.7 becomes 5.
  index = static_cast<int16_t>(value);
  return true;
}

}  // namespace

void ClusterNode2D::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                  gsl::span<const ParameterSection> sections) {
  rdHelper_.updateForNode(sections, parameters);
  clusteringHelper_.updateForNode(sections, parameters);
  using ParameterHelper::ReadScalar;
  // Values are read into copies and stored after the stride check, so a refused configuration
  // leaves the module's settings and the enable flag as they were. Where two sections carry the
  // same key, the later one wins.
  Algorithms::ClusteringModule::Settings s = module_.settings;
  bool enabled = clusteringEnabled_;
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    if (!section) {
      continue;
    }
    ReadScalar(section[kMaxPerRangeBinKey], s.maxDetectionsPerRangeBin);
    ReadScalar(section[kMaxDetectionsKey], s.maxDetections);
    ReadScalar(section[kStrideRangeKey], s.rangeStride);
    ReadScalar(section[kStrideDopplerKey], s.dopplerStride);
    ReadScalar(section[kEnableLocalMaxKey], s.localMaxNeighbourhood);
    ReadScalar(section[kMaxNumClustersKey], s.maxClusters);
    ReadScalar(section[kEnableClusteringKey], enabled);
    ReadScalar(section[kEpsRangeKey], s.epsRange_m);
    ReadScalar(section[kEpsDopplerKey], s.epsDoppler_Hz);
    // Read through a local because the setting is an optional: it stays empty until the key has
    // been found, and the module's initialise refuses an empty one.
    float pfaMax = 0.0f;
    if (ReadScalar(section[kPfaMaxKey], pfaMax)) {
      s.pfaMax = pfaMax;
    }
    ReadScalar(section[kMaxRegionDopplerKey], s.maxRegionDoppler_Hz);
    ReadScalar(section[kMaxRegionRangeKey], s.maxRegionRange_m);
  }
  if (s.rangeStride < 1 || s.dopplerStride < 1) {
    throw FlowConfigurationError("Stride_Range and Stride_Doppler must be at least 1 in cluster2D.");
  }
  module_.settings = s;
  clusteringEnabled_ = enabled;
}

void ClusterNode2D::initialise() {
  // Runs before the enable test, so an impossible geometry is refused even when the node merely
  // passes crossings on.
  CheckFrameConfig(geometry_, "cluster2D");
  if (!clusteringEnabled_) {
    return;
  }
  if (!rdHelper_.hasValidConfig()) {
    throw FlowConfigurationError("not all rangedoppler parameters set");
  }
  const RangeDopplerConfig config = rdHelper_.rdConfig();
  const RDType type = TableAt(KnownCategorySemantics(), config.semantic);
  // The map description must be complete before the module is initialised: the module keeps a
  // pointer to this member and derives its EPS window from it.
  mapInfo_ = clusteringHelper_.createRDMapInfo(TableAt(PDIndices(), type), geometry_, config);
  module_.initialise(&mapInfo_, boost::numeric_cast<uint32_t>(geometry_.numberOfBins));
  // The members start out with the PD1 arrays; a slow map switches both, so clusters and crossings
  // leave under matching semantics.
  if (type == RD_SLOW) {
    clusterArray_ = ARRAY_SEMANTIC_CLUSTER_PD0;
    crossingArray_ = ARRAY_SEMANTIC_THRESHOLDING_PD0;
  }
  // Room for the crossings that can be clustered, for example 100 x 4 floats with MaxNumDetections
  // 100. This is no limit: rows that are dropped from clustering are stored too, and the vector
  // may grow.
  crossingRows_.reserve(std::min(static_cast<std::size_t>(module_.settings.maxDetections), kMaxCrossings) *
                        kCrossingRowLength);
  // Set last, so a throw in any step above leaves clustering off.
  clustering_ = true;
}

void ClusterNode2D::extractThresholdingList(const Serialization::SignalFrame& frame) {
  const auto rangeBin = VectorSpan(
      GetSignalHelper<int32_t>(&frame, SIGNAL_SEMANTIC_THRESHOLDING2D, ARRAY_SEMANTIC_RANGEBIN_INT32).second);
  if (rangeBin.empty()) {
    throw FlowProcessError("bad rangebin data");
  }
  // The inner cast throws on a negative bin, such as -1; the outer one brings the checked value
  // back to the signed type that Process compares.
  lastRangeBin_ = boost::numeric_cast<int32_t>(boost::numeric_cast<uint32_t>(rangeBin[0]));
  const auto values = VectorSpan(
      GetSignalHelper<float>(&frame, SIGNAL_SEMANTIC_THRESHOLDING2D, ARRAY_SEMANTIC_THRESHOLDING_LIST).second);
  // Whole rows count and a trailing remainder is ignored: ten floats with a row length of four
  // give two rows, and eight floats are copied.
  const std::size_t rows = values.size() / kCrossingRowLength;
  crossingRows_.insert(crossingRows_.end(), values.begin(), values.begin() + rows * kCrossingRowLength);
  for (std::size_t i = 0; i < rows; ++i) {
    addCrossing(values.data() + i * kCrossingRowLength);
  }
}

void ClusterNode2D::addCrossing(const float* row) {
  if (!clustering_) {
    return;
  }
  // The candidate array holds MaxNumDetections crossings and the range
  // buckets the map's bins, in non-decreasing order.
  int16_t rangeBin = 0;
  int16_t doppler = 0;
  // The order matters: the bin is compared only after IndexValue has filled it, and the tail is
  // read only when the list has one. Equal bins are accepted, so a bin can hold several crossings;
  // after bin 7, a row for bin 5 is refused.
  const bool fits = IndexValue(row[0], rangeBin) && IndexValue(row[1], doppler) && rangeBin >= 0 &&
                    static_cast<uint32_t>(rangeBin) < mapInfo_.rangeBinCount &&
                    crossingList_.count < static_cast<uint32_t>(module_.settings.maxDetections) &&
                    (crossingList_.empty() || crossingList_.tail->getRow() <= rangeBin);
  // The record store can run out as well; that null counts as a drop just like a row that does not
  // fit.
  RDMapCoordBase* record = fits ? freeCrossings_.take() : nullptr;
  if (record == nullptr) {
    ++droppedCrossings_;
    return;
  }
  *record = RDMapCoordBase(rangeBin, doppler, row[2], row[3]);
  crossingList_.append(record);
}

void ClusterNode2D::serialiseClusteringList() {
  clusterRows_.clear();
  while (clusteringDetection* cluster = clusterList_.popFront()) {
    // The order of these ten values is the row layout that readers index: id first, power at 7,
    // crossing count at 9.
    for (const float value : {static_cast<float>(cluster->id), cluster->range, cluster->doppler,
                              cluster->getRadSpeed(), cluster->varRange, cluster->varDoppler,
                              cluster->getVarRadSpeed(), cluster->power, cluster->noisePower,
                              static_cast<float>(cluster->detectionCount)}) {
      clusterRows_.push_back(value);
    }
    // Returned after its values are copied. The store has ten records, so the next map depends on
    // getting them back.
    module_.releaseCluster(cluster);
  }
}

void ClusterNode2D::writeOutput(SignalFrame& slot, uint32_t counter, uint64_t timestamp) {
  // Array dimensions are 16 bits wide; more than 65535 rows throw here instead of wrapping to a
  // small count.
  const auto crossings = boost::numeric_cast<uint16_t>(crossingRows_.size() / kCrossingRowLength);
  const auto clusters = boost::numeric_cast<uint16_t>(clusterRows_.size() / kClusterRowLength);
  const uint32_t nodeId = id;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry_, geometryWritten_);
    return BuildSignalFrameMultiArray(
        fbb, counter, timestamp, stateChanges, SIGNAL_SEMANTIC_CLUSTER,
        ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NODELET_ID, {1}, gsl::span<const uint32_t>(&nodeId, 1)},
        ArrayEntry<float>{crossingArray_, {crossings, kCrossingRowLength}, crossingRows_},
        ArrayEntry<float>{clusterArray_, {clusters, kClusterRowLength}, clusterRows_});
  });
}

ProcessResult ClusterNode2D::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const Serialization::SignalFrame* frame = ReadSignalFrame(frames[inputs[0]]);
  if (frame == nullptr) {
    return ProcessResult::Break;
  }
  // Frames that arrive before a valid geometry are skipped, and once one is accepted later
  // geometries are not read.
  if (!geometry_.valid) {
    geometry_ = ReadFrameConfig(GetStateChanges(frame));
    if (!geometry_.valid) {
      return ProcessResult::Break;
    }
    try {
      initialise();
    } catch (...) {
      geometry_.valid = false;  // the next frame tries again rather than running unsized
      throw;
    }
    CORVANE_LOG(LogLevel::Debug) << "initialised clustering node: " << id;
  }
  extractThresholdingList(*frame);
  // With 16 bins, frames for bins 0 to 14 end here and bin 15 or higher completes the map.
  if (lastRangeBin_ < geometry_.numberOfBins - 1) {
    return ProcessResult::Break;
  }
  // Reaches the module through the pointer it was given at initialisation, so it has to be set
  // before clustering.
  mapInfo_.frameCounter = frame->counter();
  if (clustering_) {
    module_.doClustering(crossingList_, clusterList_);
  }
  // The crossings go back after clustering, which still reads them, and before the next map needs
  // the store.
  freeCrossings_.giveBackAll(crossingList_);
  serialiseClusteringList();
  if (droppedCrossings_ != 0) {
    CORVANE_LOG(LogLevel::Warning) << "cluster2D " << id << ": " << droppedCrossings_
                                   << " crossings of the map dropped from clustering (beyond MaxNumDetections, "
                                      "the record store, the map's range bins or out of range order)";
    droppedCrossings_ = 0;
  }
  writeOutput(frames[output], frame->counter(), frame->timestamp());
  // Emptied after writing, because the output array is built straight from this buffer.
  crossingRows_.clear();
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(ClusterNode2D, "cluster2D");
CORVANE_SIZE_INFO(size_info_cluster2D, SizeInfo::Record<sizeof(ClusterNode2D)>("cluster2D"));

}  // namespace Halvex::Corvane
