/*
 * Advances one track by one step through a trellis whose nodes are the three motion modes, once as
 * pure prediction and once per candidate detection. doTrellis first marks which node-to-node
 * transitions are possible, then picks the cheapest predecessor of each node, and finally updates
 * the node states and the track's best nodes. The passes share member tables indexed by previous
 * and current node; an entry there means something only where transitions is nonzero for this
 * step. The node layout, tables, Kalman filter and the status and mode-change modules must be set
 * before a step runs.
 */
#include "Nodes/Tracker/TrellisModule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Core/Log.h"
#include "Nodes/Tracker/DetectionLogicModule.h"
#include "Nodes/Tracker/ModeChangeLogicModule.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "Nodes/Tracker/TrackStatusModule.h"
#include "Nodes/Tracker/WalkTest.h"

namespace {

// Transitions below this probability are treated as impossible. It also keeps zero out of the
// logarithm in calcCostFunction: the largest penalty is about 13.8, from ln(1e-6).
constexpr float kMinProbability = 1e-6f;
// The cap lies just below kUnreachedMetric, so a node that was reached, however badly, still
// compares as better than one that was not.
constexpr float kMaxCandidateMetric = 99.8f;
constexpr float kUnreachedMetric = 99.9f;
constexpr float kMaxReportedMetric = 1e20f;
constexpr float kMinGate = 1e-20f;

// Averages the two squared distances: 2 and 4 give 3. A NaN in either one makes the result NaN,
// which testAssociate uses to reject the transition.
float PairMean(const kalmanModule::Pair& d2) { return (d2.at(0) + d2.at(1)) / 2.0f; }

}  // namespace

// With all probabilities at zero, each transition falls below kMinProbability, so nothing can
// associate until the tables have been configured.
TrellisModule::TrellisModule()
    : detFilterSpeed(mht::FilledTable<float, 3, 2>(0.0f)),
      detFilterInitSpeed(mht::FilledTable<float, 3, 2>(0.0f)),
      trProb(kNumStates, mht::FilledTable<float, 6, 6>(0.0f)),
      modeLockProb(kNumStates, mht::FilledTable<float, 3, 3>(0.0f)),
      nodeAccMetric(kMaxNodes, kUnreachedMetric),
      nodeAccLLR(kMaxNodes, 0.0f) {}

// Both layouts must fit into three groups of three nodes. With firstGroup 1, two detection groups
// fill them exactly. The sums are 64 bits wide so that large arguments cannot wrap past the test.
void TrellisModule::setNodesConfiguration(uint32_t numGroups, uint32_t firstGroup, uint32_t crudeGroups) {
  if (crudeGroups > kMaxCandidates || uint64_t{numGroups} + firstGroup > kMaxNodes / 3 ||
      uint64_t{crudeGroups} + firstGroup > kMaxNodes / 3) {
    throw std::out_of_range("trellis layout beyond nine nodes or two candidate groups");
  }
  trellisNodes = {static_cast<int32_t>(numGroups), static_cast<int32_t>(firstGroup)};
  crudeNodes = {static_cast<int32_t>(crudeGroups), static_cast<int32_t>(firstGroup)};
  // The layout on trackEntry is static and thus common to all tracks. The two modules receive a
  // pointer to this object's member, so they must be attached before this call and must not use it
  // after this object is gone.
  trackEntry::ninf_ = trellisNodes;
  if (trackStatus != nullptr) {
    trackStatus->setNodeInfo(&trellisNodes);
  }
  if (modeChangeLogic != nullptr) {
    modeChangeLogic->setNodeInfo(&trellisNodes);
  }
}

// Compares the configured limits with the current layout, so it is useful only after
// setNodesConfiguration. testAssociate repeats the test for the status of the track at hand.
void TrellisModule::checkLimits() const {
  for (uint32_t perStatus : maxDetsInParallel) {
    if (perStatus > static_cast<uint32_t>(crudeNodes.numGroups)) {
      throw std::out_of_range("more detections in parallel than candidate groups");
    }
  }
}

void TrellisModule::initialise(float /*trellisPeriod*/) {
  associated.resize(kMaxPDTypes);
  for (Detections& slots : associated) {
    slots.clear();
  }
  // Reads the Kalman gates, which therefore have to be configured before initialise is called.
  find_d2_R_and_vr_max();
}

void TrellisModule::find_d2_R_and_vr_max() {
  float rangeGate = kMinGate;
  float speedGate = kMinGate;
  if (kalman != nullptr) {
    for (uint32_t m = 0; m < mht::kNumModes; ++m) {
      rangeGate = std::max(rangeGate, std::fabs(kalman->rangeGates[m][0]));
      speedGate = std::max(speedGate, std::fabs(kalman->speedGates[m][0]));
    }
  }
  d2RMax = rangeGate * rangeGate;
  d2VMax = speedGate * speedGate;
}

void TrellisModule::setReleasedCapacity(std::size_t capacity) {
  releasedDetections.clear();
  releasedDetections.reserve(capacity);
  releasedCapacity = capacity;
}

// Type 0 is still-slow at any speed. For other types the second initial window decides, with both
// ends included; a speed outside it, or a NaN, counts as walking.
mht::Modes TrellisModule::getSpeedCategory(float radialSpeed, uint32_t pdType) const {
  if (pdType == 0) {
    return mht::STILL_SLOW;
  }
  const float speed = std::fabs(radialSpeed);
  const auto& window = detFilterInitSpeed.at(1);
  return window.at(0) <= speed && speed <= window.at(1) ? mht::STILL_FAST : mht::WALK_FAST;
}

void TrellisModule::stop() {
  if (modeChangeLogic != nullptr) {
    modeChangeLogic->stop();
  }
  if (kalman != nullptr && Halvex::Corvane::LogEnabled(Halvex::Corvane::LogLevel::Debug)) {
    CORVANE_LOG(Halvex::Corvane::LogLevel::Debug) << "TrellisModule::kalman_->maxDiff: " << kalman->maxDiff;
  }
}

uint32_t TrellisModule::numCrudeNodes() const {
  return 3 * static_cast<uint32_t>(crudeNodes.numGroups + crudeNodes.firstGroup);
}

// Folds all detection groups into one, so a 6 x 6 table serves any layout. With firstGroup 1, node
// 1 stays 1, while nodes 4 and 7 both become 4.
uint32_t TrellisModule::reducedIndex(uint32_t node) const {
  return isCrudeDetectionNode(node) ? 3 + node % 3 : node % 3;
}

// Runs the whole step for one track. The order matters: association reads the track's old
// detections, and these are replaced only after the nodes have been updated. Status follows the
// update, and the mode-change logic needs that status.
void TrellisModule::doTrellis(double time, uint32_t frame, trackEntry& track, const Candidates& candidates,
                              const DetectionList& list, const DetectionLogicModule& detectionLogic) {
  currentTime = time;
  currentFrame = frame;
  // Clearing the outcomes is enough to invalidate the previous step. Distances and predictions
  // keep their old contents but are read only where an outcome was set.
  for (auto& row : transitions) {
    row.fill(0);
  }
  AcceptedIndices accepted(candidates.size(), Indices());
  testAssociate(track, candidates, accepted);
  const BestPrev bestPrev = findBestPrevNodeVec(track);

  // The order of acceptance becomes the slot order, and slot k belongs to group firstGroup + k.
  // trellisUpdate depends on this to find the detection of a node. Types without candidates end up
  // with an empty list.
  associated.resize(kMaxPDTypes);
  for (uint32_t p = 0; p < kMaxPDTypes; ++p) {
    associated[p].clear();
    if (p < accepted.size()) {
      for (uint32_t index : accepted[p]) {
        associated[p].push_back(candidates.at(p).at(index));
      }
    }
  }
  trellisUpdate(track, bestPrev, associated);

  track.deleteAllDets();
  for (const Detections& slots : associated) {
    for (clusteringDetection* d : slots) {
      track.addDetection(d, frame);
    }
  }
  track.update(time, frame);
  const mht::TrackStatus status = trackStatus->updateStatus(track, frame);
  // A track about to be deleted skips the walk test, yet the mode-change logic still gets its
  // status.
  if (status != mht::DELETE) {
    track.walkTest.runWalkTest(track, *walkTestConfig, list, detectionLogic);
  }
  modeChangeLogic->executeStateTransitionTable(track, status);
  addDebugData(track, bestPrev);
}

void TrellisModule::testAssociate(trackEntry& track, const Candidates& candidates, AcceptedIndices& acceptedIndices) {
  const uint32_t perType = maxDetsInParallel.at(track.status);
  if (perType > static_cast<uint32_t>(crudeNodes.numGroups)) {
    throw std::out_of_range("more detections in parallel than candidate groups");
  }
  for (uint32_t p = 0; p < candidates.size(); ++p) {
    uint32_t k = 0;
    const Detections& ofType = candidates[p];
    // k rises only on acceptance, so accepted detections fill the groups without gaps. With
    // firstGroup 1, a limit of 2 and candidates A, B, C of which B fails, A goes to group 1 and C
    // to group 2. A failed candidate sets no transition, which leaves its group free for the next
    // one.
    for (uint32_t i = 0; i < ofType.size() && k < perType; ++i) {
      const clusteringDetection* d = ofType[i];
      if (testAssociate(track, static_cast<uint32_t>(crudeNodes.firstGroup) + k, d)) {
        acceptedIndices[p].push_back(i);
        ++k;
        releasedDetections.erase(d->id);
      }
    }
  }
  // The prediction nodes are tested for each track, so one can continue when no detection fits or
  // when its limit is 0.
  testAssociate(track, 0, nullptr);
}

// Group 0 and a missing detection stand for the three prediction nodes. Otherwise the detection's
// type selects the modes: group 2 with mode 2 gives node 8.
TrellisModule::NodeIndices TrellisModule::find2NodesVec(uint32_t group, const clusteringDetection* detection) const {
  if (group == 0 || detection == nullptr) {
    return {0, 1, 2};
  }
  NodeIndices nodes;
  for (mht::Modes m : trackEntry::pdType2modes(detection->map->pdTypeIndex)) {
    nodes.push_back(group * 3 + m);
  }
  return nodes;
}

// A mode lock starts from the externally reported node and leads to a detection node that was
// inactive after the last step. Such a transition uses the 3 x 3 lock table in place of the normal
// probabilities.
bool TrellisModule::isModeLockControlled(const trackEntry& track, uint32_t pn, uint32_t cn) const {
  return pn == track.externalBestNode && cn >= 3 * static_cast<uint32_t>(crudeNodes.firstGroup) &&
         !track.getNode(cn).active &&
         modeLockProb.at(track.trellisState).at(pn % 3).at(cn % 3) > kMinProbability;
}

bool TrellisModule::testAssociate(trackEntry& track, uint32_t group, const clusteringDetection* detection) {
  // The times are subtracted as doubles and narrowed afterwards; as floats, large times would lose
  // the small difference.
  const auto dt = static_cast<float>(currentTime - track.time);
  const TransitionTable& probabilities = trProb.at(track.trellisState);
  const NodeIndices currentNodes = find2NodesVec(group, detection);
  bool passed = false;
  for (uint32_t pn = 0; pn < track.nodes.size(); ++pn) {
    const TrellisNode& previous = track.getNode(pn);
    if (!previous.active) {
      continue;
    }
    for (uint32_t cn : currentNodes) {
      const auto mode = mht::Modes(cn % 3);
      const bool modeLock = isModeLockControlled(track, pn, cn);
      // A mode lock has passed its own probability test, so a zero in the normal table does not
      // stop it.
      if (!modeLock && probabilities.at(reducedIndex(pn)).at(reducedIndex(cn)) < kMinProbability) {
        continue;
      }
      const bool toDetection = detection != nullptr && isCrudeDetectionNode(cn);
      if (toDetection) {
        const float speed = std::fabs(detection->getRadSpeed());
        const auto& window = detFilterSpeed.at(mode);
        // The window belongs to the mode of the target node and includes both ends. Written as a
        // negation, the test also rejects a NaN speed.
        if (!(window.at(0) <= speed && speed <= window.at(1))) {
          continue;
        }
      }
      // The second argument is the number of frames without an update: last update 7 and current
      // frame 10 give 2. The last update has to lie before the current frame, or the subtraction
      // wraps.
      kalman->init_speed_and_acceleration_constant(mode, currentFrame - previous.lastUpdateFrame - 1);
      kalmanModule::Matrix3 F;
      kalmanModule::Matrix3 Q;
      kalman->maneuver(dt, mode, F, Q);
      kalmanModule::StatePredict_2D(previous.state, previous.covariance, F, Q, predictedStates[pn][cn],
                                    predictedCovariances[pn][cn]);
      if (toDetection) {
        bool fits = false;
        // An unassociated track is judged from detection to detection, using the earlier detection
        // held in the predecessor's slot. With firstGroup 1, node 7 refers to slot 1. For a
        // prediction node the slot number is meaningless, so the node test must come first in the
        // condition.
        if (track.status == mht::UNASSOC) {
          const uint32_t pdType = trackEntry::mode2pdType(pn % 3);
          const uint32_t slot = pn / 3 - static_cast<uint32_t>(crudeNodes.firstGroup);
          fits = isCrudeDetectionNode(pn) && track.hasDetection(pdType, slot) &&
                 kalman->AssociateInitPhase(dt, *track.getLastDetection(pdType, slot), *detection, mode,
                                            d2Values[pn][cn], gateValues[pn][cn]);
        } else {
          fits = kalman->Associate(dt, predictedStates[pn][cn], track.getBestUserNode().state, *detection, mode,
                                   d2Values[pn][cn], gateValues[pn][cn]);
        }
        // A NaN distance never counts as inside the gate.
        if (!fits || std::isnan(PairMean(d2Values[pn][cn]))) {
          continue;
        }
      }
      // The value also records which table priced the transition: 2 means mode lock, 1 the normal
      // probabilities. calcCostFunction chooses its logarithm by it.
      transitions[pn][cn] = modeLock ? 2 : 1;
      passed = true;
    }
  }
  return passed;
}

TrellisModule::TransitionCase TrellisModule::findTransitionCase(uint32_t pn, uint32_t cn) const {
  if (isCrudeDetectionNode(cn)) {
    return TO_DETECTION;
  }
  const bool sameMode = pn % 3 == cn % 3;
  if (isCrudeDetectionNode(pn)) {
    return sameMode ? DETECTION_TO_PREDICTION_SAME_MODE : DETECTION_TO_PREDICTION_OTHER_MODE;
  }
  return sameMode ? PREDICTION_TO_PREDICTION_SAME_MODE : PREDICTION_TO_PREDICTION_OTHER_MODE;
}

// Collects the distances from pn to the detection nodes that share cn's mode. With firstGroup 1
// and two groups, cn 1 looks at nodes 4 and 7. All candidates must have been tested before, or a
// possible detection would be missed.
void TrellisModule::checkForEquivalentDetNodeTransition(uint32_t pn, uint32_t cn, NodeValues& out) const {
  out.clear();
  for (uint32_t e = 3 * static_cast<uint32_t>(crudeNodes.firstGroup) + cn % 3; e < numCrudeNodes(); e += 3) {
    if (transitions[pn][e] != 0) {
      out.push_back(PairMean(d2Values[pn][e]));
    }
  }
}

std::pair<float, float> TrellisModule::calcCostFunction(const trackEntry& /*track*/, uint32_t pn, uint32_t cn,
                                                        const TransitionTable& trProbOfState,
                                                        const ModeLockTable& modeLockOfState) const {
  // The negative logarithm turns an unlikely transition into a higher cost: distance 2 at
  // probability 0.5 costs about 2.69. The LLR increment falls as the distance grows but has a
  // floor: with llrV at -5 and 5, distance 3 adds 2, and distance 12 adds -5.
  const float t = transitions[pn][cn] == 2 ? std::log(modeLockOfState.at(pn % 3).at(cn % 3))
                                           : std::log(trProbOfState.at(reducedIndex(pn)).at(reducedIndex(cn)));
  const float kinematic = kinematicTerm(pn, cn);
  return {kinematic - t, std::max(llrV.at(0), llrV.at(1) - kinematic)};
}

float TrellisModule::kinematicTerm(uint32_t pn, uint32_t cn) const {
  const TransitionCase kind = findTransitionCase(pn, cn);
  if (kind == TO_DETECTION) {
    return PairMean(d2Values[pn][cn]);
  }
  // A miss costs its base plus the cheaper of a detection on the largest
  // gate and the best detection pn could have taken in cn's mode.
  const float missCost = missCostWeights.at(0) * d2RMax + missCostWeights.at(1) * d2VMax;
  NodeValues equivalent;
  checkForEquivalentDetNodeTransition(pn, cn, equivalent);
  // With d2RMax 9, d2VMax 4 and both weights 0.5, a miss costs 6.5. An equivalent detection at
  // distance 3 lowers that to 3, one at 8 changes nothing. The base cost then depends on whether
  // pn held a detection.
  const float best = equivalent.empty() ? missCost : *std::min_element(equivalent.begin(), equivalent.end());
  const bool fromDetection = kind == DETECTION_TO_PREDICTION_SAME_MODE || kind == DETECTION_TO_PREDICTION_OTHER_MODE;
  return missBaseCost.at(fromDetection ? 1 : 0) + std::min(missCost, best);
}

// Keeps one best predecessor for each current node, along with its metric and LLR. Nodes that
// nothing reaches stay at kNoNode, which makes trellisUpdate kill them.
TrellisModule::BestPrev TrellisModule::findBestPrevNodeVec(const trackEntry& track) {
  BestPrev bestPrev;
  bestPrev.fill(kNoNode);
  nodeAccMetric.resize(kMaxNodes);
  nodeAccLLR.resize(kMaxNodes);
  std::fill(nodeAccMetric.begin(), nodeAccMetric.end(), kUnreachedMetric);
  std::fill(nodeAccLLR.begin(), nodeAccLLR.end(), 0.0f);
  const TransitionTable& probabilities = trProb.at(track.trellisState);
  const ModeLockTable& modeLock = modeLockProb.at(track.trellisState);
  const uint32_t currentNodes = std::min(numCrudeNodes(), kMaxNodes);
  for (uint32_t cn = 0; cn < currentNodes; ++cn) {
    float bestMetric = kUnreachedMetric;
    for (uint32_t pn = 0; pn < track.nodes.size(); ++pn) {
      if (transitions[pn][cn] == 0) {
        continue;
      }
      const auto [cost, llrIncrement] = calcCostFunction(track, pn, cn, probabilities, modeLock);
      const TrellisNode& previous = track.getNode(pn);
      // A metric of 95 plus a cost of 10 is held at 99.8. The order of the arguments matters too:
      // std::min returns its first one when the second is NaN.
      const float metric = std::min(kMaxCandidateMetric, previous.accMetric + cost);
      costs[pn][cn] = cost;
      // Strictly smaller: on equal metrics the lower predecessor stays.
      if (bestPrev[cn] == kNoNode || metric < bestMetric) {
        bestPrev[cn] = static_cast<int32_t>(pn);
        bestMetric = metric;
        nodeAccMetric[cn] = metric;
        nodeAccLLR[cn] = previous.accLLR + llrIncrement;
      }
    }
  }
  // Shifting by the smallest value keeps metrics from growing step by step into the cap, without
  // changing their differences: 3, 5 and 99.9 become 0, 2 and 96.9. If no node was reached, all of
  // them become 0.
  const float smallest = *std::min_element(nodeAccMetric.begin(), nodeAccMetric.end());
  for (float& metric : nodeAccMetric) {
    metric -= smallest;
  }
  return bestPrev;
}

void TrellisModule::trellisUpdate(trackEntry& track, const BestPrev& bestPrev, const Candidates& accepted) {
  const uint32_t nodes = std::min<uint32_t>(3 * static_cast<uint32_t>(trellisNodes.numGroups + trellisNodes.firstGroup),
                                            static_cast<uint32_t>(track.nodes.size()));
  for (uint32_t n = 0; n < nodes; ++n) {
    if (bestPrev[n] == kNoNode) {
      track.killNode(n);
      continue;
    }
    const auto p = static_cast<uint32_t>(bestPrev[n]);
    const uint32_t lastUpdate = track.getNode(p).lastUpdateFrame;
    track.activateNode(n);
    TrellisNode& node = track.getNode(n);
    if (isCrudeDetectionNode(n)) {
      // The type follows from the node's mode and the slot from its group. With firstGroup 1, node
      // 8 takes slot 1 of the type for mode 2. The checked access throws if the accepted lists do
      // not match the transitions.
      const clusteringDetection* d = accepted.at(trackEntry::mode2pdType(n % 3)).at(n / 3 - static_cast<uint32_t>(crudeNodes.firstGroup));
      kalman->Kalman2D(*d, mht::Modes(n % 3), predictedStates[p][n], predictedCovariances[p][n], node.state,
                       node.covariance);
      node.lastUpdateFrame = currentFrame;
    } else {
      node.state = predictedStates[p][n];
      node.covariance = predictedCovariances[p][n];
      node.lastUpdateFrame = lastUpdate;
    }
    node.accMetric = nodeAccMetric[n];
    node.accLLR = nodeAccLLR[n];
  }
  // With no node left, the shifted metrics are all 0 and would wrongly name node 0 as best, so the
  // track's best nodes are left as they were.
  if (track.numActiveNodes == 0) {
    return;
  }
  // The order of these three calls is fixed: the external best node falls back on the best node,
  // and the removal of bad nodes must know which external node to spare.
  track.setBestNode(addCompareSelect(nodeAccMetric));
  findExternalBestNode(track);
  killNodesWithTooHighAccMetric(track);
}

uint32_t TrellisModule::addCompareSelect(const NodeValues& values) {
  // On equal metrics the lowest index wins: 2, 0, 0 gives 1.
  return static_cast<uint32_t>(std::min_element(values.begin(), values.end()) - values.begin());
}

void TrellisModule::findExternalBestNode(trackEntry& track) const {
  uint32_t best = track.bestNode;
  float bestMetric = kMaxReportedMetric;
  // The search stays within the reported mode. From node 4 it compares 1, 4 and 7, so a better
  // metric in another mode does not change the reported mode here.
  for (uint32_t n = track.externalBestNode % 3; n < nodeAccMetric.size(); n += 3) {
    if (nodeAccMetric[n] < bestMetric) {
      bestMetric = nodeAccMetric[n];
      best = n;
    }
  }
  track.setExternalBestNode(best);
}

// The externally reported node is kept whatever its metric, because callers still read its state.
void TrellisModule::killNodesWithTooHighAccMetric(trackEntry& track) const {
  for (uint32_t n = 0; n < track.nodes.size(); ++n) {
    if (n != track.externalBestNode && track.getNode(n).active && track.getNode(n).accMetric > nodeMaxAccMet) {
      track.killNode(n);
    }
  }
}

// Runs the same walk test as doTrellis, but without a trellis step and without looking at the
// track's status.
void TrellisModule::runWalkTest(trackEntry& track, const DetectionList& list,
                                const DetectionLogicModule& detectionLogic) const {
  track.walkTest.runWalkTest(track, *walkTestConfig, list, detectionLogic);
}

// Copies the tables of the step just done, so it must run before the next track overwrites them.
void TrellisModule::addDebugData(trackEntry& track, const BestPrev& bestPrev) const {
  if (!trackEntry::enable_gui_) {
    return;
  }
  // The record is the track's own: the mode-change logic has just marked it.
  if (!track.gui) {
    track.createGUI();
  }
  trackEntry_gui& gui = *track.gui;
  for (uint32_t cn = 0; cn < kMaxNodes; ++cn) {
    gui.accMetric[cn] = nodeAccMetric.at(cn);
    gui.accLLR[cn] = nodeAccLLR.at(cn);
    for (uint32_t pn = 0; pn < kMaxNodes; ++pn) {
      const uint8_t outcome = transitions[pn][cn];
      gui.outcome[pn][cn] = outcome == 2   ? trackEntry_gui::ALLOWED_MODE_LOCK
                            : outcome == 1 ? trackEntry_gui::ALLOWED
                                           : trackEntry_gui::NONE;
      // The term is computed again from distances that are still those of this step. For a
      // transition that was not allowed they may be left over from earlier, so kNoValue is stored.
      gui.kinematicTerm[pn][cn] = outcome != 0 ? kinematicTerm(pn, cn) : trackEntry_gui::kNoValue;
      gui.costIncrement[pn][cn] = outcome != 0 ? costs[pn][cn] : trackEntry_gui::kNoValue;
    }
    // Distances exist only for a node that holds a detection and was reached; they are those of
    // the chosen predecessor.
    if (bestPrev[cn] != kNoNode && isCrudeDetectionNode(cn)) {
      const kalmanModule::Pair& d2 = d2Values[static_cast<uint32_t>(bestPrev[cn])][cn];
      gui.distances[cn] = {d2.at(0), d2.at(1)};
    } else {
      gui.distances[cn] = {trackEntry_gui::kNoValue, trackEntry_gui::kNoValue};
    }
  }
  gui.bestState = track.getBestNode().state;
}
