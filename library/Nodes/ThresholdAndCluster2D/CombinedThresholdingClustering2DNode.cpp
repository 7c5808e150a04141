/*
 * Turns paired rows of range-Doppler power and noise into cluster frames, one range bin per
 * Process() call. SetParameters() fills the settings until a frame brings a valid geometry; that
 * frame makes initialise() size the map, create the pools and wire them into the modules. Each
 * later call records the two rows in members, checks that they belong to the same bin and
 * thresholds them, so crossings gather in the thresholding module. The row of the last bin runs
 * completeMap(), which clusters those crossings, writes the output and hands the records back to
 * their pools. The flag frameGeometry_.valid separates the two phases, and a failed start clears
 * it again.
 */
#include "Nodes/ThresholdAndCluster2D/CombinedThresholdingClustering2DNode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/DetectionSemantics.h"
#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"
#include "Nodes/NodeSizeInfo.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/RangeDoppler/RangeDopplerSemantics.h"

namespace Halvex::Corvane {
namespace {

using RegisterParameter::paramType;

constexpr uint32_t kDebugSection = 711000888;
constexpr uint32_t kOutputFolderKey = 3011316944;
// Range passed to the map geometry for the last range bin thresholded.
constexpr float kFarRange = 999.9f;

// Clearing the lowest set bit leaves zero only for a power of two: 16 & 15 is 0, while 12 & 11 is
// 8. Zero would pass that test as well, hence the check for n > 0.
bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

// The pools are owned by unique_ptr but released through their own destroy function, so this
// deleter takes the place of delete. unique_ptr does not call it for a null pointer.
void CombinedThresholdingClustering2DNode::PoolRelease::operator()(MemoryPool_linkedlist<RDMapCoordBase>* pool) const {
  MemoryPool_linkedlist<RDMapCoordBase>::destroy(pool);
}
void CombinedThresholdingClustering2DNode::PoolRelease::operator()(
    MemoryPool_linkedlist<clusteringDetection>* pool) const {
  MemoryPool_linkedlist<clusteringDetection>::destroy(pool);
}

// Members are destroyed in reverse order of declaration, which would take the pools first because
// they are declared after the modules. The explicit resets turn that order round.
CombinedThresholdingClustering2DNode::~CombinedThresholdingClustering2DNode() {
  // The modules go before the pools their records come from.
  thresholding_.reset();
  clustering_.reset();
}

void CombinedThresholdingClustering2DNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                                         gsl::span<const ParameterSection> sections) {
  // The first valid geometry switches the meaning of this call. When initialise() throws,
  // Process() clears the flag again, so a node that failed to start still accepts new parameters
  // here.
  if (frameGeometry_.valid) {
    // Parameters are fixed once running: what arrives now is a blockout message.
    handleTransientBlockOutMsg(parameters);
    return;
  }
  // The adapter holds a view of the caller's bytes only while the values are being read. It is
  // emptied at the end, so that it does not outlive the buffer it points into.
  parameterBuffer = parameters;
  rdHelper_.updateForNode(sections, parameters);
  thresholdHelper_.updateForNode(sections, parameters);
  clusteringHelper_.updateForNode(sections, parameters);
  registerParameters(sections);
  const std::string folder = ParameterHelper::GetString(ParameterHelper::FindSection(parameters, kDebugSection)[kOutputFolderKey], "");
  // An absent or empty folder keeps the current value, which is "./" until a delivery names
  // another.
  if (!folder.empty()) {
    outputFolder_ = folder;
  }
  parameterBuffer = {};
}

// Each name is registered under the key of every section delivered, so a setting is found
// whichever section carries it. The ThresholdingCtrl names contain their section and are
// registered once, after the loop. The values are only stored here; their ranges are checked in
// checkParameters() when the geometry arrives.
void CombinedThresholdingClustering2DNode::registerParameters(gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& section : sections) {
    const uint32_t key = section.sectionKey;
    registerParam<bool>(key, "EnableThresholding", paramType::Bool, "b", 1, &enableThresholding_,
                        "Thresholding on/off per PD type");
    registerParam<int>(key, "MemoryModel", paramType::Int, "i", 1, &memoryModel_,
                       "Memory model for thresholding detections.");
    registerParam<float>(key, "DopplerMinMax", paramType::Float, "f", 4, dopplerMinMax_.data(),
                         "Min/max Doppler area for thresholding");
    registerParam<int>(key, "Stride_Doppler", paramType::Int, "i", 1, &strideDoppler_, "Doppler stride factor");
    registerParam<int>(key, "Stride_Range", paramType::Int, "i", 1, &strideRange_, "Range stride factor");
    registerParam<int>(key, "MaxNumDetsPerRangeBin", paramType::Int, "i", 1, &maxNumDetsPerRangeBin_,
                       "Max Detections per rangebin");
    registerParam<int>(key, "MaxNumDetections", paramType::Int, "i", 1, &maxNumDetections_, "Max Total Detections");
    // This one count limits both the dB and the range vector. A count above a vector's length uses
    // the whole vector, and 0 makes the start of thresholding fail.
    registerParam<int>(key, "NumPts", paramType::Int, "i", 1, &numPts_,
                       "Number of points of the range/db vector to be used ");
    registerParam<bool>(key, "EnableClustering", paramType::Bool, "b", 1, &enableClustering_,
                        "Clustering on/off per PD type");
    registerParam<float>(key, "EPSRange", paramType::Float, "f", 1, &epsRange_, "Region range area per PD type");
    registerParam<float>(key, "EPSDoppler", paramType::Float, "f", 1, &epsDoppler_, "Region doppler area per PD type");
    registerParam<float>(key, "Pfa_max", paramType::Float, "f", 1, &pfaMax_, "Maximum false alarm rate per PD type");
    registerParam<int>(key, "PFA_method", paramType::Int, "i", 1, &pfaMethod_, "1 - current binomic, 2 - new");
    registerParam<bool>(key, "PowerBasedClusterCentreEstimator", paramType::Bool, "b", 1, &powerBasedClusterCentre_,
                        "");
    registerParam<float>(key, "MaxRegion_PowerDiff_dB", paramType::Float, "f", 1, &maxRegionPowerDiff_dB_,
                         "Stop criterium for power, diff from max point");
    registerParam<float>(key, "MaxRegion_DopplerDiff", paramType::Float, "f", 1, &maxRegionDopplerDiff_,
                         "Stop criterium for Doppler, diff from max point");
    registerParam<float>(key, "MaxRegion_RangeDiff", paramType::Float, "f", 1, &maxRegionRangeDiff_,
                         "Stop criterium for range, diff from max point");
  }
  registerParam<bool>("ThresholdingCtrl.Enable", paramType::Bool, "b", 1, &controlEnable_, "");
  registerParam<bool>("ThresholdingCtrl.AutoTrigger", paramType::Bool, "b", 1, &autoTrigger_, "");
  registerParam<float>("ThresholdingCtrl.DisableTime", paramType::Float, "f", 1, &disableTime_, "");
  registerParam<float>("ThresholdingCtrl.MinMaxDisableTime", paramType::Float, "f", 2, minMaxDisableTime_.data(), "");
}

// Looked up from the range-Doppler semantic on each call instead of being stored. The result
// chooses the map flag and the output array semantics, and decides whether a blockout message is
// answered.
RDType CombinedThresholdingClustering2DNode::rdType() const {
  return TableAt(KnownCategorySemantics(), rdHelper_.rdConfig().semantic);
}

// Runs before anything is built, so a refused setting leaves no new module or pool behind.
// Settings of a disabled stage are not range-checked: MemoryModel matters only with thresholding
// on, PFA_method only with clustering on.
void CombinedThresholdingClustering2DNode::checkParameters(const RangeDopplerConfig& config) const {
  CheckFrameConfig(frameGeometry_, "thresholdAndCluster2D");
  if (!IsPowerOfTwo(config.fftSize)) {
    throw FlowConfigurationError("thresholdAndCluster2D: FFTSize must be a power of two");
  }
  // These ints are later cast to unsigned types, where -1 would turn into 4294967295 or more. Zero
  // is let through here.
  if (maxNumDetections_ < 0 || maxNumDetsPerRangeBin_ < 0 || numPts_ < 0 || strideRange_ < 0 || strideDoppler_ < 0) {
    throw FlowConfigurationError(
        "thresholdAndCluster2D: MaxNumDetections, MaxNumDetsPerRangeBin, NumPts and the strides must not be negative");
  }
  if (enableThresholding_ && (memoryModel_ < static_cast<int>(MEMORY_DEFAULT) || memoryModel_ > static_cast<int>(MEMORY_SLOW))) {
    throw FlowConfigurationError("thresholdAndCluster2D: MemoryModel must be 1, 2 or 3");
  }
  if (enableClustering_ && pfaMethod_ != 1 && pfaMethod_ != 2) {
    throw FlowConfigurationError("thresholdAndCluster2D: PFA_method must be 1 or 2");
  }
}

// Builds the running state from the parameters and the geometry. The order matters: the settings
// are checked first, then map_ and mapCells_ are set, because both stages below convert ranges and
// limit their memory with them. Process() catches whatever is thrown here and marks the geometry
// invalid again.
void CombinedThresholdingClustering2DNode::initialise() {
  const RangeDopplerConfig config = rdHelper_.rdConfig();
  const RDType type = rdType();
  checkParameters(config);
  // Nothing of an earlier, failed attempt may outlive it: a module the new
  // parameters disable would otherwise go on running half-built.
  thresholding_.reset();
  clustering_.reset();
  map_ = clusteringHelper_.createRDMapInfo(type == RD_FAST ? 1 : 0, frameGeometry_, config);
  dopplerLength_ = static_cast<std::size_t>(config.fftSize);
  // The product is formed in 64 bits so it cannot wrap; 4 bins of 16 Doppler cells give 64. The
  // ceiling of UINT32_MAX - 1 leaves room for the extra record that initialiseThresholding() adds
  // to the cap.
  mapCells_ = static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t{static_cast<uint32_t>(frameGeometry_.numberOfBins)} * dopplerLength_, UINT32_MAX - 1));
  // The noise row exists whether or not this node thresholds, so that noise
  // frames always have somewhere to go.
  noiseRow_.assign(dopplerLength_, std::numeric_limits<float>::quiet_NaN());
  // Either call returns early when its stage is disabled and leaves the module pointer null. Later
  // code tests that pointer, not the enable flag.
  initialiseThresholding(config);
  initialiseClustering();
  clusterArraySemantic_ = type == RD_FAST ? ARRAY_SEMANTIC_CLUSTER_PD1 : ARRAY_SEMANTIC_CLUSTER_PD0;
  crossingArraySemantic_ = type == RD_FAST ? ARRAY_SEMANTIC_THRESHOLDING_PD1 : ARRAY_SEMANTIC_THRESHOLDING_PD0;
}

// On a map of 4 bins by 16 cells a request of 2147483647 becomes 64, while a request of 10 stays
// 10.
uint32_t CombinedThresholdingClustering2DNode::capToMap(uint32_t requested) const {
  return std::min(requested, mapCells_);
}

void CombinedThresholdingClustering2DNode::initialiseThresholding(const RangeDopplerConfig& config) {
  if (!enableThresholding_) {
    return;
  }
  thresholding_ = std::make_unique<ThresholdingModule>();
  const uint32_t maxDetections = capToMap(static_cast<uint32_t>(maxNumDetections_));
  // Drops the pool of an earlier failed start before the new one is created, so the two are not
  // held at the same time.
  crossingPool_.reset();
  // Only the creation of the empty pool is translated into a flow error. A failure inside fill()
  // below leaves with its own exception type.
  try {
    crossingPool_.reset(MemoryPool_linkedlist<RDMapCoordBase>::createEmpty());
  } catch (const std::bad_alloc&) {
    throw FlowProcessError("thresholdmemory is nullptr after mem_alloc");
  }
  // Holds one record more than the cap, so 64 detections get 65 records. The sum cannot wrap to
  // zero, because capToMap() returns at most UINT32_MAX - 1.
  crossingPool_->fill(std::max(maxDetections + 1, 1u), static_cast<uint32_t>(memoryModel_));

  // Both vectors are cut to at most this many leading entries, each limited by its own length, so
  // the iterators below stay within the helper's vectors. The two results may differ in length.
  const auto points = static_cast<std::size_t>(numPts_);
  const auto& dB = thresholdHelper_.dBVec;
  const auto& ranges = thresholdHelper_.rangeVec;
  const std::vector<float> thresholds_dB(dB.begin(), dB.begin() + static_cast<std::ptrdiff_t>(std::min(points, dB.size())));
  const std::vector<float> thresholdRanges(ranges.begin(),
                                           ranges.begin() + static_cast<std::ptrdiff_t>(std::min(points, ranges.size())));
  if (thresholds_dB.empty() || thresholdRanges.empty()) {
    throw FlowProcessError("thresholding thresholding vectors are empty");
  }

  const unsigned first = map_.rangeToIx(0.0f);
  const unsigned last = map_.rangeToIx(kFarRange);
  // The Doppler limits are configured as Doppler values and converted to map indices here, which
  // is why map_ has to exist before this point.
  thresholding_->setDopplerBins(static_cast<unsigned>(config.fftSize), map_.dopplerToIx(dopplerMinMax_[0]),
                                map_.dopplerToIx(dopplerMinMax_[1]), map_.dopplerToIx(dopplerMinMax_[2]),
                                map_.dopplerToIx(dopplerMinMax_[3]));
  thresholding_->setRangeBins(first, last, frameGeometry_.binLength);
  thresholding_->setStride(static_cast<unsigned>(strideRange_), static_cast<unsigned>(strideDoppler_));
  // The module gets a plain pointer and crossingPool_ keeps ownership, so the pool has to outlive
  // the module. The destructor keeps to that order.
  thresholding_->loadMemoryPool(crossingPool_.get());
  thresholding_->init(thresholds_dB, thresholdRanges, static_cast<unsigned>(maxNumDetsPerRangeBin_), maxDetections,
                      frameGeometry_.rangeOffset);
  // The crossing rows are written out only in debug mode, so their buffer is reserved only then.
  // With a cap of 64 and rows of four values that is 256 floats.
  if (thresholdHelper_.enableDebug) {
    crossingValues_.reserve(std::size_t{maxDetections} * kCrossingRowLength);
  }
  CORVANE_LOG(LogLevel::Debug3) << "initialised thresholdingnode: " << id;
}

void CombinedThresholdingClustering2DNode::initialiseClustering() {
  if (!enableClustering_) {
    return;
  }
  clustering_ = std::make_unique<ClusteringModule>();
  // The same capped count sizes the pool, the module's limit and the output buffer, so the three
  // agree.
  const uint32_t maxClusters = capToMap(clusteringHelper_.maxNumClusters);
  clusterPool_.reset();
  clusterPool_.reset(MemoryPool_linkedlist<clusteringDetection>::create(maxClusters, MEMORY_SLOW));

  const auto& dB = thresholdHelper_.dBVec;
  // The count may be 0 or 1, and then the first entry is used alone. With thresholds 13, 10 and 12
  // dB, NumPts 1 gives 13 and NumPts 2 gives 10. The emptiness check that follows has to come
  // before dB[0] is read.
  const std::size_t points = std::min(static_cast<std::size_t>(numPts_), dB.size());
  if (dB.empty()) {
    throw FlowProcessError("thresholding thresholding vectors are empty");
  }
  // The lowest breakpoint threshold (the first of equal ones) bounds the clustering table.
  const float minThreshold_dB = points < 2 ? dB[0] : *std::min_element(dB.begin(), dB.begin() + static_cast<std::ptrdiff_t>(points));

  clustering_->initialise(&map_, capToMap(static_cast<uint32_t>(maxNumDetections_)), map_.rangeBinCount);
  clustering_->loadMemoryPool(clusterPool_.get());
  clustering_->setEPS(epsRange_, epsDoppler_);
  clustering_->setMaxRegion(maxRegionRangeDiff_, maxRegionDopplerDiff_, maxRegionPowerDiff_dB_);
  clustering_->setPfaMax(pfaMax_, minThreshold_dB, static_cast<unsigned>(pfaMethod_));
  clustering_->setMaxNumClusters(maxClusters);
  clustering_->calculateThresholds(static_cast<unsigned>(strideRange_), static_cast<unsigned>(strideDoppler_));
  // A cluster row has ten values, so a cap of 64 clusters reserves 640 floats. The widening to
  // size_t comes before the multiplication, which keeps a large cap from wrapping in 32 bits.
  clusterValues_.reserve(std::size_t{maxClusters} * kClusterRowLength);
  clusteringDetection::usePowerForClusterCentreEstimation = powerBasedClusterCentre_;
  CORVANE_LOG(LogLevel::Debug3) << "initialised clustering node: " << id;
}

// Takes one power row and one noise row per call, in either order. It returns Continue only when a
// map was closed and the output written. A call without a usable noise row returns Break quietly,
// but a noise row without its power row is an error.
ProcessResult CombinedThresholdingClustering2DNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                            SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  if (!rdHelper_.hasValidConfig()) {
    throw FlowConfigurationError("not all rangedoppler parameters set in noisemap2d node");
  }
  // These flags are local, so both rows must arrive in the same call. The bins and rows themselves
  // sit in members and may be left from an earlier call; the flags keep those from being used.
  bool haveRangeDoppler = false;
  bool haveNoise = false;
  uint32_t counter = 0;
  uint64_t timestamp = 0;
  for (const SignalFrameIndex index : inputs) {
    const Serialization::SignalFrame* frame = ReadSignalFrame(frames[index]);
    if (frame == nullptr) {
      continue;
    }
    // The last readable frame of the call supplies the counter and timestamp of the output.
    counter = frame->counter();
    timestamp = frame->timestamp();
    // The geometry is looked for only until a valid one has been accepted. State changes in later
    // frames are not read here.
    if (!frameGeometry_.valid) {
      frameGeometry_ = ReadFrameConfig(GetStateChanges(frame));
      if (frameGeometry_.valid) {
        try {
          initialise();
        } catch (...) {
          // Not running: a later geometry tries again rather than rows meeting half-built state.
          frameGeometry_.valid = false;
          throw;
        }
      }
    }
    const auto* signals = frame->signals();
    const uint32_t semantic = signals != nullptr && signals->size() != 0 ? signals->Get(0)->semantic() : 0;
    // Nothing is written for it, so the call must not claim an output.
    if (semantic != SIGNAL_SEMANTIC_NOISEMAP && semantic != SIGNAL_SEMANTIC_RANGEDOPPLER) {
      return ProcessResult::Break;
    }
    // Rows before the geometry have no map to go into.
    if (!frameGeometry_.valid) {
      continue;
    }
    // The populate call stands on the left of || so that it runs for each matching frame. The
    // other way round, short-circuiting would skip a second row once the flag is set.
    if (semantic == SIGNAL_SEMANTIC_NOISEMAP) {
      haveNoise = populateNoiseMapVector(frame) || haveNoise;
    } else {
      haveRangeDoppler = populateRangeDopplerVector(frame) || haveRangeDoppler;
    }
  }
  if (!haveNoise || !frameGeometry_.valid) {
    return ProcessResult::Break;
  }
  if (!haveRangeDoppler) {
    throw FlowProcessError("empty rangedoppler vector call to thresholding");
  }
  // populateNoiseMapVector() has already checked the noise bin against the number of bins, so
  // equality also puts the power row's bin inside the map before it reaches runThresholding().
  if (rangeDopplerBin_ != noiseBin_) {
    throw FlowProcessError("rangebin from rd and nmap different");
  }
  if (thresholding_) {
    thresholding_->runThresholding(rangeDopplerRow_, noiseRow_.data(), rangeDopplerBin_);
  }
  // The bin number alone closes a map; rows are not counted. With 4 bins, the row of bin 3 ends
  // the map even when an earlier bin was left out.
  if (rangeDopplerBin_ != static_cast<uint32_t>(frameGeometry_.numberOfBins) - 1) {
    return ProcessResult::Break;
  }
  completeMap(frames[output], counter, timestamp);
  return ProcessResult::Continue;
}

// Records the bin and a pointer to the power values of one row. A missing bin number or a wrong
// Doppler length throws, while a frame without power values returns false and leaves the decision
// to Process().
bool CombinedThresholdingClustering2DNode::populateRangeDopplerVector(const Serialization::SignalFrame* frame) {
  const auto bins = VectorSpan(
      GetSignalHelper<int32_t>(frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RANGEBIN_INT32).second);
  if (bins.empty()) {
    throw FlowProcessError("bad rangebin data");
  }
  // A negative bin wraps to a value far above the map, which then fails the comparison with the
  // noise bin in Process().
  rangeDopplerBin_ = static_cast<uint32_t>(bins[0]);
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER);
  const auto power = VectorSpan(data);
  if (power.empty()) {
    return false;
  }
  // The row is read up to the Doppler length, so its data must hold that many.
  if (shape == nullptr || shape->size() < 2 || shape->Get(1) != dopplerLength_ || power.size() < dopplerLength_) {
    throw FlowProcessError("fftsize error");
  }
  // The values are not copied; the pointer leads into the input frame. It is used within the same
  // Process() call, and the next accepted row replaces it.
  rangeDopplerRow_ = power.data();
  return true;
}

// Spreads the packed cells of one noise row over noiseRow_, using two Doppler intervals with
// inclusive ends. An uninitialised noise map or one without values returns false, so the node
// waits. Indices and sizes are checked before the first copy, so a refused frame leaves the row as
// it was.
bool CombinedThresholdingClustering2DNode::populateNoiseMapVector(const Serialization::SignalFrame* frame) {
  const auto initialised = VectorSpan(
      GetSignalHelper<bool>(frame, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_INITIALISED).second);
  if (initialised.empty() || initialised[0] == 0) {
    return false;
  }
  const auto bins =
      VectorSpan(GetSignalHelper<int32_t>(frame, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_RANGEBIN_INT32).second);
  if (bins.empty()) {
    throw FlowProcessError("missing rangebin from noisemap");
  }
  // numeric_cast throws on a negative bin, where a plain cast would wrap. Bins at or beyond the
  // map's end are caught by the next check.
  noiseBin_ = boost::numeric_cast<uint32_t>(bins[0]);
  if (noiseBin_ >= static_cast<uint32_t>(frameGeometry_.numberOfBins)) {
    throw FlowProcessError("rangebin too big from noisemap");
  }
  const auto intervals =
      VectorSpan(GetSignalHelper<uint32_t>(frame, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX).second);
  if (intervals.size() < noiseIntervals_.size()) {
    throw FlowProcessError("missing doppler idx vector from noisemap");
  }
  std::copy_n(intervals.begin(), noiseIntervals_.size(), noiseIntervals_.begin());
  const auto [a0, a1, b0, b1] = noiseIntervals_;
  // The intervals become write positions in the row.
  if (a0 > a1 || b0 > b1 || a1 >= dopplerLength_ || b1 >= dopplerLength_) {
    throw FlowProcessError("doppler idx vector from noisemap outside the row");
  }
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DATA);
  const auto values = VectorSpan(data);
  if (values.empty()) {
    return false;
  }
  // Both ends belong to the interval, so 1 to 10 is 10 cells. The check that start does not exceed
  // end has already ruled out an unsigned underflow here.
  const std::size_t lengthA = a1 - a0 + 1;
  const std::size_t lengthB = b1 - b0 + 1;
  if (shape == nullptr || shape->size() < 2 || shape->Get(1) != lengthA + lengthB ||
      values.size() < lengthA + lengthB) {
    throw FlowProcessError("wrong size of noisemap data");
  }
  // The positive side comes first in the noise map's cells.
  std::copy_n(values.begin(), lengthB, noiseRow_.begin() + b0);
  // With intervals 1 to 10 and 54 to 63, values 0 to 9 go to cells 54 to 63 and values 10 to 19 to
  // cells 1 to 10. Cells outside both intervals are not written and keep what they held, at first
  // the NaN set by initialise().
  std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(lengthB), lengthA, noiseRow_.begin() + a0);
  return true;
}

void CombinedThresholdingClustering2DNode::completeMap(SignalFrame& output, uint32_t counter, uint64_t timestamp) {
  // A map that fails to complete (crossings out of range-bin order, too many
  // rows for the frame) must not leave its records behind: the next map
  // would start full, or fail the same way for ever.
  struct ReleaseMapRecords {
    // Being a local object, it returns the records on a normal exit and on an exception alike. On
    // the normal path this happens after the frame has been written.
    CombinedThresholdingClustering2DNode& node;
    ~ReleaseMapRecords() { node.releaseMapRecords(); }
  } release{*this};
  SinglyLinkedList_inv_xt<RDMapCoordBase>& crossings = thresholding_ ? thresholding_->detectionList : noCrossings_;
  const bool debug = thresholdHelper_.enableDebug;
  // A shape dimension has 16 bits, so more than 65535 crossings throw here, before any clustering.
  // Without debug the count is 0, matching the crossing buffer, which then stays empty.
  const uint16_t crossingRows = debug ? boost::numeric_cast<uint16_t>(crossings.count) : 0;
  map_.frameCounter = counter;
  // With clustering off, the cluster list stays empty and the map still closes with a frame of
  // zero cluster rows.
  if (clustering_) {
    clustering_->doClustering(crossings, clusters_);
  }
  if (debug) {
    createThresholdingOutput();
  }
  createClusteringOutput();

  // Only the first output carries the geometry to downstream nodes. The flag is set after the
  // write, so if writing fails the next map announces it again.
  const bool announce = !firstOutputWritten_;
  const uint32_t nodeId = id;
  // The buffer is flat, so 20 values mean 2 rows. More than 65535 rows throw instead of being cut
  // to 16 bits.
  const auto clusterRows = boost::numeric_cast<uint16_t>(clusterValues_.size() / kClusterRowLength);
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = announce ? createStateChanges(fbb, frameGeometry_) : StateChangesOffset{};
    return BuildSignalFrameMultiArray(
        fbb, counter, timestamp, stateChanges, SIGNAL_SEMANTIC_CLUSTER,
        ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NODELET_ID, {1}, gsl::span<const uint32_t>(&nodeId, 1)},
        ArrayEntry<float>{clusterArraySemantic_, {clusterRows, kClusterRowLength}, clusterValues_},
        ArrayEntry<float>{crossingArraySemantic_, {crossingRows, kCrossingRowLength}, crossingValues_});
  });
  firstOutputWritten_ = true;
}

// After a normal map the cluster list is already empty, because createClusteringOutput() drains
// it. The loop matters when an exception came between clustering and that point. Clusters exist
// only if clustering_ ran, so clusterPool_ is set whenever the loop body executes.
void CombinedThresholdingClustering2DNode::releaseMapRecords() {
  if (thresholding_) {
    thresholding_->clean_detection_vect();
  }
  while (clusteringDetection* cluster = clusters_.popFront()) {
    clusterPool_->giveBack(cluster);
  }
}

// Reads the crossings without taking them off the list; releaseMapRecords() returns them
// afterwards. The buffer is cleared first, so that rows of the previous map are not sent again.
void CombinedThresholdingClustering2DNode::createThresholdingOutput() {
  crossingValues_.clear();
  if (!thresholding_) {
    return;
  }
  const RDMapCoordBase* crossing = thresholding_->detectionList.head;
  for (uint32_t i = 0; i < thresholding_->detectionList.count; ++i, crossing = crossing->next) {
    serialiseThresholdingDetection(*crossing);
  }
}

// Takes each cluster off the list, copies its values and only then gives the record back, since
// the pool may reuse it from that moment.
void CombinedThresholdingClustering2DNode::createClusteringOutput() {
  clusterValues_.clear();
  while (clusteringDetection* cluster = clusters_.popFront()) {
    serialiseClusteringDetection(*cluster);
    clusterPool_->giveBack(cluster);
  }
}

// The order of these values is the column layout of the output. Their number has to equal
// kCrossingRowLength, because the shape is declared with that constant.
void CombinedThresholdingClustering2DNode::serialiseThresholdingDetection(const RDMapCoordBase& crossing) {
  crossingValues_.insert(crossingValues_.end(), {static_cast<float>(crossing.getRow()),
                                                 static_cast<float>(crossing.getCol()), crossing.getPower(),
                                                 crossing.getNoisePwr()});
}

// The number of values has to equal kClusterRowLength: completeMap() divides by it to get the row
// count. Integers are converted to float because the array holds a single type.
void CombinedThresholdingClustering2DNode::serialiseClusteringDetection(const clusteringDetection& cluster) {
  clusterValues_.insert(clusterValues_.end(),
                        {static_cast<float>(cluster.id), cluster.range, cluster.doppler, cluster.getRadSpeed(),
                         cluster.varRange, cluster.varDoppler, cluster.getVarRadSpeed(), cluster.power,
                         cluster.noisePower, static_cast<float>(cluster.detectionCount)});
}

// Decodes a parameter delivery that arrives while the node is running. Without a blockout flag it
// is ignored, which also covers ordinary parameter buffers. With a flag, the trigger time and the
// sender are required and a missing one throws. A flag value that is refused is only logged.
void CombinedThresholdingClustering2DNode::handleTransientBlockOutMsg(gsl::span<const uint8_t> parameters) {
  const auto section = ParameterHelper::FindSection(parameters, kTransientBlockOutMsgSection);
  const auto flag = ParameterHelper::GetScalar<uint8_t>(section[kTransientBlockOutFlagKey]);
  if (!flag) {
    return;
  }
  lastBlockout_.blockoutFlag = *flag;
  const auto triggerTime = ParameterHelper::GetScalar<float>(section[kTriggerTimeKey]);
  if (!triggerTime) {
    throw FlowConfigurationError("couldnt get TriggerTime in blockout msg");
  }
  const auto sender = ParameterHelper::GetScalar<int32_t>(section[kTransientBlockOutSenderKey]);
  if (!sender) {
    throw FlowConfigurationError("couldnt get blockoutsender in blockout msg");
  }
  lastBlockout_.triggerTime = *triggerTime;
  lastBlockout_.sender = *sender;
  if (!notifyTransientBlockOutMsg(lastBlockout_)) {
    CORVANE_LOG(LogLevel::Error) << "couldnt process transient blockout msg";
  }
}

// Returns false only for a flag above 1. Flag 1, or a disabled control, is accepted without an
// answer. Flag 0 with the control enabled publishes the transient event if the node serves slow
// maps; a fast node accepts it silently.
bool CombinedThresholdingClustering2DNode::notifyTransientBlockOutMsg(const transientBlockoutMsg& msg) {
  if (msg.blockoutFlag > 1) {
    return false;
  }
  const RDType type = rdType();
  if (msg.blockoutFlag == 1 || !controlEnable_) {
    return true;
  }
  if (type == RD_SLOW) {
    notifyFrameTransientEvent();
  }
  return true;
}

// Publishes a one-element uint8 array holding 1 under the event key. The flatbuffer builder is a
// member, so successive events share it.
void CombinedThresholdingClustering2DNode::notifyFrameTransientEvent() {
  const uint8_t event[1] = {1};
  const uint16_t shape[1] = {1};
  PublishNodeMessage(*this, messageBuilder_, kMessageSemantic, kFrameTransientEventSection,
                     ParameterEntryInput<uint8_t>{kFrameTransientEventKey, event, shape});
}

// The string is the type name under which a node is created; the tests ask for the node by this
// same name.
CORVANE_REGISTER_NODE(CombinedThresholdingClustering2DNode, "thresholdAndCluster2D");
CORVANE_SIZE_INFO(size_info_thresholdAndCluster2D,
                  SizeInfo::Record<sizeof(CombinedThresholdingClustering2DNode)>("thresholdAndCluster2D"));

}  // namespace Halvex::Corvane
