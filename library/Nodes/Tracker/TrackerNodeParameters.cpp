// The tracker node's parameters: every module setting by "Section.Key",
// applied while the node is being configured, and the runtime TrackSort
// section afterwards.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/ParameterHelper.h"
#include "Nodes/Tracker/PriorityLogicModule.h"
#include "Nodes/Tracker/TrackerNode.h"

namespace Halvex::Corvane {
namespace {

using RegisterParameter::paramType;

// Section and key are looked up by their hash, not by text. The assertion below stops the build if
// either number no longer matches its name, so a renamed key needs a new constant as well.
constexpr uint32_t kDebugSection = 0x2a610338;
constexpr uint32_t kOutputFolderKey = 0xb37d0cd0;
static_assert(kDebugSection == Fnv1a("Debug") && kOutputFolderKey == Fnv1a("OutputFolder"));

// The widest output matrix a frame shape can describe.
constexpr uint32_t kMaxTrackRows = 0xffff;

// The order must follow mht::TrellisState, because applyTrellisParameters uses one index both for
// the key suffix and for the table it fills. Index 7, for example, reads the keys ending in
// "Norm_M1" into trProb[7] and modeLockProb[7].
constexpr const char* kStateNames[TrellisModule::kNumStates] = {
    "UnA_M0", "Tent_M0", "Norm_M0", "MC_M01", "MC_M02", "UnA_M1", "Tent_M1", "Norm_M1",
    "MC_M10", "MC_M12",  "UnA_M2",  "Tent_M2", "Norm_M2", "MC_M20", "MC_M21"};

// Row pointers of a whole R x C table; rows are sized first, values kept.
template <typename T, std::size_t R, std::size_t C>
std::vector<T*> Rows(mht::FixedTable<T, R, C>& table) {
  // The table gets all its rows before the first address is taken, since a later resize could move
  // them. The returned pointers stay good only as long as neither the table nor a row is resized.
  table.resize(R);
  std::vector<T*> rows;
  for (auto& row : table) {
    row.resize(C);
    rows.push_back(row.data());
  }
  return rows;
}

// The one-row counterpart of Rows: the vector is brought to its full N entries first, so a reader
// may write N values through the pointer. The pointer does not own them.
template <typename T, std::size_t N>
T* Values(mht::FixedVector<T, N>& vector) {
  vector.resize(N);
  return vector.data();
}

// A view of count storage as a rows x cols matrix, so that ReadCounts can treat a scalar, a vector
// and a table alike. It owns nothing: targets holds one pointer per row, each to cols values, and
// the storage must outlive the view.
struct Counts {
  uint32_t rows;
  uint32_t cols;
  std::vector<uint32_t*> targets;
};

template <std::size_t R, std::size_t C>
Counts CountsOf(mht::FixedTable<uint32_t, R, C>& table) {
  return {R, C, Rows(table)};
}
// A vector is described as a single row of N columns, a scalar below as a 1 x 1 matrix.
template <std::size_t N>
Counts CountsOf(mht::FixedVector<uint32_t, N>& vector) {
  return {1, N, {Values(vector)}};
}
Counts CountsOf(uint32_t& value) { return {1, 1, {&value}}; }

// Counts are int32 parameters: read through signed scratch, so that a
// negative value can be refused before it becomes a huge count.
void ReadCounts(const RegisterParameter::Adapter& adapter, const char* name, const char* help, Counts counts,
                bool refuseNegative = false, const RegisterParameter::Callback& callback = {}) {
  // The scratch starts from the current values, so an entry that the read leaves alone is written
  // back unchanged.
  std::vector<int32_t> staged;
  for (uint32_t r = 0; r < counts.rows; ++r) {
    for (uint32_t c = 0; c < counts.cols; ++c) {
      staged.push_back(static_cast<int32_t>(counts.targets[r][c]));
    }
  }
  // Row pointers are taken only once the scratch is full, because push_back may move its storage.
  // With 2 rows of 3 columns, row 1 starts at element 3.
  std::vector<int32_t*> rows;
  for (uint32_t r = 0; r < counts.rows; ++r) {
    rows.push_back(staged.data() + std::size_t{r} * counts.cols);
  }
  adapter.registerParam_2D<int32_t>(name, paramType::Int, "i", counts.rows, counts.cols, rows, help);
  // The refusal comes before anything is copied back, so the targets keep their old counts when
  // this throws. Without refuseNegative the cast below turns -1 into 4294967295, and a limit check
  // has to catch it later.
  if (refuseNegative && std::any_of(staged.begin(), staged.end(), [](int32_t value) { return value < 0; })) {
    throw FlowConfigurationError(std::string("tracker node: ") + name + " must not be negative");
  }
  for (uint32_t r = 0; r < counts.rows; ++r) {
    for (uint32_t c = 0; c < counts.cols; ++c) {
      counts.targets[r][c] = static_cast<uint32_t>(staged[std::size_t{r} * counts.cols + c]);
    }
  }
  // The callback runs here and is not handed to the adapter, because it must see the targets after
  // the copy from scratch. It receives a null pointer, so a callback passed to ReadCounts must not
  // read its argument.
  if (callback) {
    callback(nullptr);
  }
}

template <typename T, std::size_t R, std::size_t C>
void ReadTable(const RegisterParameter::Adapter& adapter, const char* name, const char* help,
               mht::FixedTable<T, R, C>& table) {
  // The row pointers lead straight into the table, so values need no staging as in ReadCounts.
  // They are also not range-checked here.
  adapter.registerParam_2D<T>(name, paramType::Float, "i", R, C, Rows(table), help);
}

template <std::size_t N>
void ReadFloats(const RegisterParameter::Adapter& adapter, const char* name, const char* help,
                mht::FixedVector<float, N>& vector, const RegisterParameter::Callback& callback = {}) {
  // Here the adapter can take the callback itself: it writes directly into the vector, with no
  // copy left to make afterwards.
  adapter.registerParam_2D<float>(name, paramType::Float, "i", 1, N, {Values(vector)}, help, callback);
}

void ReadFloat(const RegisterParameter::Adapter& adapter, const char* name, const char* help, float& value,
               const RegisterParameter::Callback& callback = {}) {
  // A scalar is registered as a 1 x 1 matrix, which lets it share the form and the callback of the
  // vector parameters.
  adapter.registerParam_2D<float>(name, paramType::Float, "i", 1, 1, {&value}, help, callback);
}

// The value stays signed and unchecked; a setting with a limit has to be tested afterwards, as
// checkConfiguration does for maxCrudeDets2Trellis.
void ReadInt(const RegisterParameter::Adapter& adapter, const char* name, const char* help, int32_t& value) {
  adapter.registerParam<int32_t>(name, paramType::Int, "i", 1, &value, help);
}

}  // namespace

// Creates the helpers when there are none, then applies the whole configuration as long as the
// node is not built up. After that only the TrackSort section is taken over, so a changed module
// setting has no effect on a built node.
void TrackerNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                gsl::span<const ParameterSection> nodeSections) {
  // The span refers to the caller's bytes and does not own them, which is why the member is
  // emptied again at the end of the call.
  parameterBuffer = parameters;
  // An empty map means that the helpers have not been made yet. Later calls keep the existing ones
  // and their state.
  if (thresholdHelpers.empty()) {
    for (const uint32_t key : rdTypeSectionKeys) {
      const RDType type = TableAt(KnownCategorySemantics(), key);
      // Several section keys may map to the same RDType. The first one supplies the helper, and
      // later keys of that type are passed over.
      if (thresholdHelpers.count(type) == 0) {
        thresholdHelpers[type] = std::make_unique<ThresholdParamHelper>(nodeSections, key);
        rdTypesPresent.insert(type);
      }
    }
    // The pool has to exist before the list helper, which is constructed with it.
    detectionPool = ClusterPool::createEmpty();
    clusterListHelper = std::make_unique<ClusterListHelper>(rdTypeSectionKeys, nodeSections, detectionPool);
  }
  if (!builtUp) {
    applyConfiguration(parameters);
  }
  // This returns at once while the node is not built up, so a call applies either the full
  // configuration or the TrackSort feedback.
  HandleTrackSortParameters(parameters);
  parameterBuffer = {};
}

void TrackerNode::applyConfiguration(gsl::span<const uint8_t> parameters) {
  for (auto& [type, helper] : thresholdHelpers) {
    helper->update(parameters);
  }
  clusterListHelper->update(parameters);
  outputFolder = ParameterHelper::GetString(ParameterHelper::FindSection(parameters, kDebugSection)[kOutputFolderKey],
                                            outputFolder);
  // The limits are checked last because they concern values read by two of these methods: the
  // track budgets and crude detection limit come from applyTrackerParameters, the parallel
  // detections from applyTrellisParameters. A failed check undoes nothing; the values are already
  // in the modules when the exception leaves.
  applyTrackerParameters();
  applyTrellisParameters();
  applyKalmanParameters();
  applyTrackStatusParameters();
  ReadCounts(*this, "TrellisRadar.ModeChange_M_N",
             "(0) MC M-N:SS->SF,(1) SS->WF, (2) SF->SS,(3) S    F->WF, (4) WF->SS, (5) WF->SF",
             CountsOf(modeChangeLogicModule.modeChangeMN));
  applyWalkTestParameters();
  applyOtherParameters();
  checkConfiguration();
}

void TrackerNode::applyTrackerParameters() {
  TrackerModule& t = trackerModule;
  ReadCounts(*this, "Tracker.EnableTracking", "Enable/disable tracking", CountsOf(t.enableTracking));
  ReadInt(*this, "Tracker.RDTypesInUse", "", rdTypesInUse);
  // Negative budgets are refused here because they are later summed as unsigned numbers. The
  // callback derives the allowed total from the vector, so it depends on ReadCounts calling it
  // after the values are in place.
  ReadCounts(*this, "Tracker.MaxTracksVec", "Max number of simultaneous tracks, Unassoc,Tenative,Established",
             CountsOf(t.maxTracksVec), true, [&t](auto*) { t.calcMaxTracksAllowed(); });
  ReadFloats(*this, "Tracker.TrackSortWeightUnAssoc",
             "Prioritize unassociated tracks during tracklist sorting. Matlab: eTrackSort", t.trackSortWeightUnAssoc);
  ReadFloats(*this, "Tracker.TrackSortWeightTent",
             "Prioritize tentative tracks during tracklist sorting. Matlab: eTrackSort", t.trackSortWeightTent);
  ReadFloats(*this, "Tracker.TrackSortWeightEstab",
             "Prioritize established tracks during tracklist sorting. Matlab: eTrackSort", t.trackSortWeightEstab);
  // The four priority limits are static members of PriorityLogicModule. Setting them here changes
  // them for all tracker nodes in the process, not just for this one.
  ReadFloat(*this, "Tracker.TrackSortMaxRange", "Max range for calculation of track range weight.",
            PriorityLogicModule::priority_max_range_);
  ReadFloat(*this, "Tracker.TrackSortMaxRadSpeed", "Max range for calculation of track rad speed weight.",
            PriorityLogicModule::priority_max_rad_speed_);
  ReadFloat(*this, "Tracker.TrackSortMaxSNR", "Max range for calculation of track SNR weight.",
            PriorityLogicModule::priority_max_snr_);
  ReadFloat(*this, "Tracker.TrackSortMaxAccLLR", "Max range for calculation of track AccLLR weight.",
            PriorityLogicModule::priority_max_acc_llr_);
  // Read without a range test; checkConfiguration later accepts 0 to 2.
  ReadInt(*this, "Tracker.MaxCrudeDets2Trellis", "Max number of crude dets sent to Trellis", t.maxCrudeDets2Trellis);
  ReadTable(*this, "Tracker.Crude_InitThresholds",
            "Crude absolute init thresholds diff(range [m], radspeed [m/s]) vs pdType", t.crudeInitThresholds);
  ReadTable(*this, "Tracker.Crude_Thresholds",
            "Crude Thresholds values used in the crude association gating. Assumed [range,radspeed]",
            t.crudeThresholds);
  ReadTable(*this, "Tracker.MinMaxAbsRadSpeed", "Min,Max abs radspeed [m/s] vs pdType", t.minMaxAbsRadSpeed);
  ReadTable(*this, "Tracker.MinMaxRange", "Min,Max range [m] vs pdType", t.minMaxRange);
  ReadInt(*this, "Tracker.EnableDebug", "tracker debug id to send, 0 for off.", enableDebug);
  registerParam<bool>("Tracker.SendTrackerStats", paramType::Bool, "i", 1, &sendTrackerStats,
                      "if true, a tracker/cluster list-size info json msg is sent");
}

void TrackerNode::applyTrellisParameters() {
  TrellisModule& t = trellisModule;
  // This limit is stored in the tracker module although its key belongs to the TrellisRadar
  // section.
  ReadCounts(*this, "TrellisRadar.MaxTracksPerDetection", "In different states:UNASSOC..,TENT..,ESTAB",
             CountsOf(trackerModule.maxTracksPerDetection));
  // TrellisModule::testAssociate indexes these entries by track status, so their order must be
  // that of mht::TrackStatus. checkConfiguration limits each entry to two.
  ReadCounts(*this, "TrellisRadar.MaxDetsInParallel", "In different states:UNASSOC..,TENT..,ESTAB..,DELETE..",
             CountsOf(t.maxDetsInParallel));
  ReadTable(*this, "TrellisRadar.DetFilter_Speed",
            "Association min/max RadSpeed filter. STILL-SLOW,STILL-FAST,WALK-FAST - RadSpeed (m/s)", t.detFilterSpeed);
  ReadTable(*this, "TrellisRadar.DetFilterInit_Speed",
            "Initial association min/max RadSpeed filter. STILL-SLOW,STILL-FAST,WALK-FAST - RadSpeed (m/s)",
            t.detFilterInitSpeed);
  // Metrics are shifted so that the best node stands at 0 before this limit is applied. A limit of
  // 20 therefore removes nodes that are more than 20 worse than the best one.
  ReadFloat(*this, "TrellisRadar.NodeMaxAccMet", "Max acceptable node AccMet before node deletion", t.nodeMaxAccMet);
  // calcCostFunction uses entry 1 as the starting value and entry 0 as the floor of each LLR
  // increment, so the order Min, Max matters.
  ReadFloats(*this, "TrellisRadar.LLRv", "LLR threshold for kinematic LLR. Min,Max", t.llrV);
  // Both lists need an entry for each state before the loop takes references into them.
  t.trProb.resize(TrellisModule::kNumStates);
  t.modeLockProb.resize(TrellisModule::kNumStates);
  // State 3, for example, reads "TrellisRadar.TrProb_MC_M01" and
  // "TrellisRadar.ModeLock_Prob_MC_M01". The first table is 6 x 6 over reduced node indices, the
  // second 3 x 3 over modes. Each key string is a temporary that lives until its ReadTable call
  // ends, so the name pointer must not be kept.
  for (uint32_t state = 0; state < TrellisModule::kNumStates; ++state) {
    ReadTable(*this, (std::string("TrellisRadar.TrProb_") + kStateNames[state]).c_str(),
              "transprob matrix, rows=pn, cols=cn. Indices=nodesReduced", t.trProb[state]);
    ReadTable(*this, (std::string("TrellisRadar.ModeLock_Prob_") + kStateNames[state]).c_str(),
              "modelock transprob matrix, rows=pn, cols=cn. Indices=nodesReduced", t.modeLockProb[state]);
  }
}

void TrackerNode::applyKalmanParameters() {
  kalmanModule& k = kalman;
  // TrellisModule::find_d2_R_and_vr_max derives its largest squared distances from column 0 of the
  // range and speed gates. New gates reach the miss cost only when that method runs after this
  // read.
  ReadTable(*this, "Kalman.K_range_1D", "Range gates: Absolute,MinRel res,MaxRel res (M0,M1,M2 rows)", k.rangeGates);
  ReadTable(*this, "Kalman.K_speed_1D", "Speed gates: Absolute,MinRel res,MaxRel res (M0,M1,M2 rows)", k.speedGates);
  ReadTable(*this, "Kalman.K_vr",
            "Kalman vr_state coeff. k_vr_vec(0) - 0/1 enables,k_vr_vec(1) <= 1.0 (M0,M1,M2)", k.kVr);
  ReadTable(*this, "Kalman.K_ar",
            "Kalman ar_state coeff. k_ar_vec(0) - 0/1 enables,k_ar_vec(1) <= 1.0 (M0,M1,M2)", k.kAr);
  ReadTable(*this, "Kalman.K_Rk", "Kalman coefficient multiplied by Rk (R,Vr measurement matrix) (M0,M1,M2)", k.kRk);
  ReadFloats(*this, "Kalman.K_SigmaQ2", "Kalman filter process noise scale factor M0,M1,M2", k.sigmaQ);
}

void TrackerNode::applyTrackStatusParameters() {
  TrackStatusModule& s = trackStatusModule;
  ReadFloats(*this, "TrellisRadar.TrackConfThr", "Track conf thr LLR for modes (M0,M1,M2)", s.trackConfThr);
  ReadFloats(*this, "TrellisRadar.TrackConfStart",
             "Track confirmation start value after reset for modes (M0,M1,M2) based on AccLLR", s.trackConfStart);
  ReadCounts(*this, "TrellisRadar.DeleteTrackNoDetUpdate",
             "Delete tracks without dets update in states UNASSOC..,TENT..,ESTAB", CountsOf(s.deleteNoDetUpdate));
  ReadTable(*this, "TrellisRadar.DeleteTrackAccLLR", "Delete tracks with AccLLR below in states UNASSOC..,TENT..,ESTAB",
            s.deleteAccLLR);
}

void TrackerNode::applyWalkTestParameters() {
  WalkTestConfig& w = walkTestConfig;
  // Registered directly because modeUsed holds signed integers, which neither ReadCounts nor
  // ReadFloats accepts. The literal column count of 3 must not exceed the size of modeUsed.
  registerParam_2D<int32_t>("TrellisRadar.WalkTest_mode_used", paramType::Int, "i", 1, 3, {Values(w.modeUsed)},
                            "Walk-test mode used (0-not used/1-used). 0-SS,1-SF,2-WF");
  ReadFloats(*this, "TrellisRadar.WalkTest_sigma_V", "Walk-test radial speed measurement std. dev. 0-SS,1-SF,2-WF",
             w.sigmaV);
  ReadFloats(*this, "TrellisRadar.WalkTest_sigma_R", "Walk-test range measurement std. dev , 0-SS,1-SF,2-WF", w.sigmaR);
  ReadFloats(*this, "TrellisRadar.WalkTest_MaxD2", "Maximum norm. D2-distance in R_AccVr_test. 0-SS,1-SF,2-WF",
             w.maxD2);
  ReadFloats(*this, "TrellisRadar.WalkTest_MinRadSpeed",
             "Minimum rad. speed [m/s] for each detection during walk test. 0-SS,1-SF,2-WF", w.minRadSpeed);
  ReadFloats(*this, "TrellisRadar.WalkTest_MinRangeDiff",
             "Minimum range diff [m] between min/max range for Ok walk test. 0-SS,1-SF,2-WF", w.minRangeDiff);
  ReadCounts(*this, "TrellisRadar.WalkTest_MaxAge", "Maximum age (#updates) to do R_AccVr_Test. 0-SS,1-SF,2-WF",
             CountsOf(w.maxAge));
  ReadCounts(*this, "TrellisRadar.WalkTest_MinAge", "Minimum age (#updates) to pass walk test", CountsOf(w.minAge));
  ReadFloats(*this, "TrellisRadar.WalkTest_MaxAbsSpeed",
             "MaxAbsSpeed > WalkTest_MaxAbsSpeed for Ok Walk-test. 0-SS,1-SF,2-WF", w.maxAbsSpeed);
  ReadInt(*this, "TrellisRadar.WalkTest_RunSymmetryTest", "Enable/disable walk test symmetry test on detections",
          w.symmetryTestEnabled);
  ReadFloat(*this, "TrellisRadar.WalkTest_SymmetryTest_MinRadSpeed",
            "Minimum abs rad speed to be candidates for symmetric detections", w.symMinRadSpeed);
  ReadFloat(*this, "TrellisRadar.WalkTest_SymmetryTest_MaxRangeDiff",
            "Maximum abs range diff between symmetric detections", w.symMaxRangeDiff);
  ReadFloat(*this, "TrellisRadar.WalkTest_SymmetryTest_MaxRadSpeedDiff",
            "Maximum abs rad speed diff between symmetric detections", w.symMaxRadSpeedDiff);
  ReadFloat(*this, "TrellisRadar.WalkTest_HarmonicTest_MaxRadSpeedDiff",
            "Maximum abs rad speed diff for harmonic detections", w.harmonicMaxRadSpeedDiff);
  ReadInt(*this, "TrellisRadar.WalkTest_RunPowerBalanceTest", "Enable/disable power balance test",
          w.powerBalanceTestEnabled);
  ReadFloat(*this, "TrellisRadar.WalkTest_PowerBalanceTest_RangeDiff",
            "Range diff +/- around detection to calculate power sum", w.powerBalanceRangeDiff);
  // The setting is a power ratio in dB, and the callback keeps its linear form beside it: 10 dB
  // gives 10, 3 dB about 2. The divisor is 10 because powers are compared, not amplitudes. The two
  // fields must change together.
  ReadFloat(*this, "TrellisRadar.WalkTest_PowerBalanceTest_OppositeThr_dB",
            "Power threshold requirement in dB between opposite sides of doppler spectrum", w.powerBalanceThrDb,
            [&w](auto*) { w.powerBalanceThr = std::pow(10.0f, w.powerBalanceThrDb / 10.0f); });
}

void TrackerNode::applyOtherParameters() {
  ReadInt(*this, "TrackerHack.HackEnabled", "Enable/disable 'change trackID hack'.", trackerModule.hackEnabled);
  ReadInt(*this, "TrackerHack.HackTimeout",
          "Hack timeout which controls when to 'kill' and change track ID of walking to still tracks.",
          trackerModule.hackTimeout);
  // The limit is a static member of DetectionLogicModule and so is shared in the same way as the
  // priority limits.
  ReadFloat(*this, "DetectionLogic.StationaryLim",
            "Abs rad speed limit in m/s to separate between approaching, standstill and leaving zones in power sum "
            "calculation (used in power balance check in walk test).",
            DetectionLogicModule::stationary_speed_lim_);
}

// Limits of the fixed trellis tables, checked where they are set so that a
// bad configuration ends the load instead of the run.
void TrackerNode::checkConfiguration() {
  // The sign is tested first so that the cast is applied to a value it preserves. With
  // kMaxCandidates at 2, both -1 and 3 are refused.
  if (trackerModule.maxCrudeDets2Trellis < 0 ||
      static_cast<uint32_t>(trackerModule.maxCrudeDets2Trellis) > TrellisModule::kMaxCandidates) {
    throw FlowConfigurationError("tracker node: Tracker.MaxCrudeDets2Trellis must be 0, 1 or 2");
  }
  // The entries are unsigned by now. A negative setting arrives as a huge number, -1 as
  // 4294967295, and fails the same comparison.
  for (const uint32_t perStatus : trellisModule.maxDetsInParallel) {
    if (perStatus > TrellisModule::kMaxCandidates) {
      throw FlowConfigurationError("tracker node: TrellisRadar.MaxDetsInParallel entries must be 0, 1 or 2");
    }
  }
  // The sum is 64 bits wide so that large budgets cannot wrap: two budgets of 2147483648 would add
  // up to 0 in 32 bits and pass.
  uint64_t tracks = 0;
  for (const uint32_t budget : trackerModule.maxTracksVec) {
    tracks += budget;
  }
  // A total of 65535 is still accepted, 65536 is not.
  if (tracks > kMaxTrackRows) {
    throw FlowConfigurationError("tracker node: Tracker.MaxTracksVec allows more tracks than an output frame holds");
  }
}

// Takes over the track ids and priorities fed back at run time. Before the node is built up the
// section is left unread.
void TrackerNode::HandleTrackSortParameters(gsl::span<const uint8_t> parameters) {
  if (!builtUp) {
    return;
  }
  getVector<uint32_t>("TrackSort", "IDVec", trackerModule.feedbackTrackIds, parameters);
  getVector<float>("TrackSort", "PriorityVec", trackerModule.feedbackPriorities, parameters);
}

}  // namespace Halvex::Corvane
