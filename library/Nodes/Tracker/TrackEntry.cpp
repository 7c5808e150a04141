/*
 * Keeps a track's record consistent while its detections are shared with other tracks.
 * addDetection raises a detection's mark, and the release paths lower it through
 * releaseDetections, which returns the detection to the pool when the last holder lets go. Moving
 * a record hands its holdings over without touching the marks. A node index carries both mode and
 * detection slot, which nodeDetection takes apart. The static node layout and PD type count must
 * be set before records are built, because the constructor sizes its arrays from them.
 */
#include "Nodes/Tracker/TrackEntry.h"

#include <utility>

uint32_t trackEntry::numPDTypes_ = 0;
NodeInfo trackEntry::ninf_{1, 0};
bool trackEntry::enable_gui_ = false;

trackEntry_gui::trackEntry_gui() {
  accMetric.fill(kNoValue);
  accLLR.fill(kNoValue);
}

trackEntry::trackEntry(uint32_t id, DetectionPool* pool) : trackId(id), detectionPool(pool) {
  // Three modes per group: numGroups 2 with firstGroup 1 gives 9 nodes, which is kMaxNodes. The
  // unconfigured {1, 0} gives 3.
  nodes.resize(static_cast<std::size_t>(ninf_.numGroups + ninf_.firstGroup) * 3);
  detections.resize(numPDTypes_);
}

trackEntry::~trackEntry() { deleteAllDets(); }

trackEntry::trackEntry(trackEntry&& other) noexcept { *this = std::move(other); }

trackEntry& trackEntry::operator=(trackEntry&& other) noexcept {
  if (this == &other) {
    return *this;
  }
  // Must run before the lists and the pool pointer are overwritten, or the old detections would
  // keep a mark that no track answers for.
  deleteAllDets();
  next = other.next;
  prev = other.prev;
  idRenewalCounter = other.idRenewalCounter;
  trackId = other.trackId;
  numUpdates = other.numUpdates;
  lastUpdateFrame = other.lastUpdateFrame;
  lastDetectionFrame = other.lastDetectionFrame;
  priority = other.priority;
  time = other.time;
  establishedTime = other.establishedTime;
  numActiveNodes = other.numActiveNodes;
  status = other.status;
  nodes = other.nodes;
  bestNode = other.bestNode;
  externalBestNode = other.externalBestNode;
  trellisState = other.trellisState;
  defaultMode = other.defaultMode;
  detections = other.detections;
  detectionPool = other.detectionPool;
  modeChangeM = other.modeChangeM;
  modeChangeN = other.modeChangeN;
  modeChangeHits = other.modeChangeHits;
  modeChangeCount = other.modeChangeCount;
  walkTest = other.walkTest;
  gui = std::move(other.gui);
  // The marks went along with the pointers; clearing without a release keeps the source's
  // destructor from lowering them again.
  for (auto& list : other.detections) {
    list.clear();
  }
  return *this;
}

void trackEntry::kill() {
  deleteAllDets();
  numActiveNodes = 0;
}

void trackEntry::kill(const mht::ReleasedDetectionSet& releasedSet) {
  deleteAllDets(releasedSet);
  numActiveNodes = 0;
}

void trackEntry::addDetection(clusteringDetection* detection, uint32_t frame) {
  // Held first: a refused detection is neither counted nor dated.
  detections[detection->map->pdTypeIndex].push_back(detection);
  ++detection->mark;
  lastDetectionFrame = frame;
}

void trackEntry::update(double updateTime, uint32_t frame) {
  ++numUpdates;
  time = updateTime;
  lastUpdateFrame = frame;
}

void trackEntry::deleteAllDets() {
  releaseDetections([](const clusteringDetection&) { return false; });
}

void trackEntry::deleteAllDets(const mht::ReleasedDetectionSet& releasedSet) {
  // A detection in the set still loses this track's mark; it is merely not given back here.
  releaseDetections([&releasedSet](const clusteringDetection& d) { return releasedSet.count(d.id) != 0; });
}

uint32_t trackEntry::numDets() const {
  uint32_t total = 0;
  for (const auto& list : detections) {
    total += static_cast<uint32_t>(list.size());
  }
  return total;
}

uint32_t trackEntry::numDets(uint32_t pdType) const { return static_cast<uint32_t>(detections.at(pdType).size()); }

bool trackEntry::hasDetection(uint32_t pdType, uint32_t slot) const {
  return pdType < detections.size() && slot < detections.at(pdType).size() && detections.at(pdType).at(slot) != nullptr;
}

clusteringDetection* trackEntry::getLastDetection(uint32_t pdType, uint32_t slot) const {
  return detections.at(pdType).at(slot);
}

// With firstGroup 1, node 7 is mode 7 % 3 = 1, so PD type 1, and slot 7 / 3 - 1 = 1. Node 8 shares
// that slot because modes 1 and 2 both read PD type 1.
clusteringDetection* trackEntry::nodeDetection(uint32_t node) const {
  if (!isDetectionNode(node, ninf_)) {
    return nullptr;
  }
  const uint32_t pdType = mode2pdType(node % 3);
  const uint32_t slot = node / 3 - static_cast<uint32_t>(ninf_.firstGroup);
  return hasDetection(pdType, slot) ? getLastDetection(pdType, slot) : nullptr;
}

void trackEntry::activateNode(uint32_t n) {
  TrellisNode& node = nodes[n];
  // Counting just a real change makes repeated calls harmless. The count matters:
  // TrackStatusModule deletes a track past INIT when it is 0.
  if (!node.active) {
    node.active = true;
    ++numActiveNodes;
  }
}

void trackEntry::killNode(uint32_t n) {
  TrellisNode& node = nodes[n];
  if (node.active) {
    node.active = false;
    --numActiveNodes;
  }
}

trackEntry::NodeIndices trackEntry::getActiveNodesVec() const {
  NodeIndices active;
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    if (nodes.at(n).active) {
      active.push_back(n);
    }
  }
  return active;
}

void trackEntry::setTrackStatus(mht::TrackStatus newStatus) {
  // Stamped with the last update's time, so update() has to come before it; a track not yet
  // confirmed keeps NaN.
  if (newStatus == mht::ESTAB && status == mht::TENT) {
    establishedTime = time;
  }
  status = newStatus;
}

mht::TrellisState trackEntry::getTrellisState(mht::Modes from, mht::Modes to, mht::TrackStatus trackStatus) {
  if (from == to) {
    // Each mode has its own block of five: mode 2 gives 10, or 11 when tentative and 12 when
    // established.
    const uint32_t base = to * 5;
    switch (trackStatus) {
      case mht::ESTAB:
        return mht::TrellisState(base + 2);
      case mht::TENT:
        return mht::TrellisState(base + 1);
      default:
        return mht::TrellisState(base);
    }
  }
  switch (from) {
    case mht::STILL_SLOW:
      return to == mht::STILL_FAST ? mht::MC_M01 : mht::MC_M02;
    case mht::STILL_FAST:
      return to == mht::STILL_SLOW ? mht::MC_M10 : mht::MC_M12;
    case mht::WALK_FAST:
      return to == mht::STILL_SLOW ? mht::MC_M20 : mht::MC_M21;
    default:
      return mht::TrellisState(from * 5);
  }
}

void trackEntry::start_M_N(uint32_t m, uint32_t n) {
  modeChangeM = m;
  modeChangeN = n;
  // The call itself counts as the first hit of the first try.
  modeChangeHits = 1;
  modeChangeCount = 1;
}

void trackEntry::createGUI() {
  // gui stays null with the switch off, so callers check enable_gui_ before using it.
  if (enable_gui_) {
    gui = std::make_unique<trackEntry_gui>();
  }
}

trackEntry::ModeList trackEntry::pdType2modes(uint32_t pdType) {
  if (pdType == 0) {
    return {mht::STILL_SLOW};
  }
  return {mht::STILL_FAST, mht::WALK_FAST};
}
