/*
 * Ties each parameter name to test values and to a lambda that reads the same quantity back out of
 * the node. TrackerParameters walks the table and writes the values into a parameter set under
 * hashed section and key, next to the two map sections and the frame rate. A test can then
 * configure a node from that set, walk the table again and compare what the readers return with
 * what went in. The shift rule in TrackerValue is the one a test has to repeat for its expected
 * values, so the two must change together.
 */
#pragma once
// Every parameter the tracker node registers, with values that track the
// scripted walker (the settings of the module tests' rig) and a reader of
// the target each one lands in. Maps as the snappy tracker's (fast and slow
// sections, thresholds at 10 dB, ChipJ5 at 200 frames per second).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "Nodes/AppNodes/tests/SnappyParameters.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"
#include "Nodes/Tracker/PriorityLogicModule.h"
#include "Nodes/Tracker/TrackerNode.h"

namespace Halvex::Corvane::testing {

enum class Kind { Int, Float, Bool };

// Values are held as float whatever the kind, and TrackerValue converts them at the end. The
// number of values has to match the product of the shape, so {3, 2} needs six, listed row by row.
struct TrackerParameter {
  std::string name;  // "Section.Key"
  Kind kind;
  std::vector<uint16_t> shape;  // {n} or {rows, cols}
  std::vector<float> values;    // row-major
  // Returns doubles so that one comparison serves ints, floats and bools. Some readers ignore the
  // node because their target is a static class member, shared by the nodes of the process.
  std::function<std::vector<double>(const TrackerNode&)> target;
  // Entries near an upper limit use -1: MaxCrudeDets2Trellis goes from 2 to 1, since the node
  // refuses 3. MaxDetsInParallel then goes from 1 to 0, as it may not exceed MaxCrudeDets2Trellis.
  float offset = 1.0f;  // added for a second, distinct set (bools flip)
};

// Flattens one level of nesting in row order, the order used by the table's values: {{1, 2}, {3,
// 4}} becomes 1, 2, 3, 4. A flat container passes through unchanged apart from the widening to
// double.
template <typename Vector>
std::vector<double> Flat(const Vector& vector) {
  std::vector<double> values;
  for (const auto& element : vector) {
    // The decay is needed because element is a const reference, and a reference type does not
    // count as arithmetic.
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(element)>>) {
      values.push_back(static_cast<double>(element));
    } else {
      for (const auto& value : element) values.push_back(static_cast<double>(value));
    }
  }
  return values;
}

// Counts blocks, not elements: Repeat(3, {1, 0.9f}) gives the six values of a {3, 2} matrix with
// equal rows, and Repeat(5, {1, 0.5f, 0}) gives fifteen.
inline std::vector<float> Repeat(std::size_t n, std::vector<float> block) {
  std::vector<float> values;
  for (std::size_t i = 0; i < n; ++i) values.insert(values.end(), block.begin(), block.end());
  return values;
}

// The position in this list is the index used for trProb and modeLockProb, so the order has to
// stay that of the node's states. There are five names per mode, which puts Tent_M2 at 11, the
// number a serialised row carries for that state.
inline const std::vector<std::string>& TrellisStateNames() {
  static const std::vector<std::string> names{"UnA_M0", "Tent_M0", "Norm_M0", "MC_M01", "MC_M02",
                                              "UnA_M1", "Tent_M1", "Norm_M1", "MC_M10", "MC_M12",
                                              "UnA_M2", "Tent_M2", "Norm_M2", "MC_M20", "MC_M21"};
  return names;
}

// The expression is pasted into the lambda, so it has to call the node n.
#define TRACKER_TARGET(expression) [](const TrackerNode& n) { return Flat(expression); }
// Wraps a single value as a vector of one, to compare like the arrays. Static members do not
// mention n, hence the maybe_unused.
#define TRACKER_SCALAR(expression) \
  []([[maybe_unused]] const TrackerNode& n) { return std::vector<double>{double(expression)}; }

// Builds the table anew on each call: first the fixed entries, then two matrices for each of the
// 15 trellis states. A new parameter needs its entry here to be covered by the tests that walk the
// table.
inline std::vector<TrackerParameter> TrackerParameterTable() {
  using K = Kind;
  std::vector<TrackerParameter> table{
      {"Tracker.EnableTracking", K::Int, {1}, {1}, TRACKER_SCALAR(n.trackerModule.enableTracking)},
      {"Tracker.RDTypesInUse", K::Int, {1}, {2}, TRACKER_SCALAR(n.rdTypesInUse)},
      {"Tracker.MaxTracksVec", K::Int, {3}, {4, 4, 4}, TRACKER_TARGET(n.trackerModule.maxTracksVec)},
      {"Tracker.TrackSortWeightUnAssoc", K::Float, {15}, Repeat(5, {1, 0.5f, 0}),
       TRACKER_TARGET(n.trackerModule.trackSortWeightUnAssoc)},
      {"Tracker.TrackSortWeightTent", K::Float, {17}, Repeat(17, {0.25f}),
       TRACKER_TARGET(n.trackerModule.trackSortWeightTent)},
      {"Tracker.TrackSortWeightEstab", K::Float, {22}, Repeat(22, {0.5f}),
       TRACKER_TARGET(n.trackerModule.trackSortWeightEstab)},
      {"Tracker.TrackSortMaxRange", K::Float, {1}, {10}, TRACKER_SCALAR(PriorityLogicModule::priority_max_range_)},
      {"Tracker.TrackSortMaxRadSpeed", K::Float, {1}, {3},
       TRACKER_SCALAR(PriorityLogicModule::priority_max_rad_speed_)},
      {"Tracker.TrackSortMaxSNR", K::Float, {1}, {100}, TRACKER_SCALAR(PriorityLogicModule::priority_max_snr_)},
      {"Tracker.TrackSortMaxAccLLR", K::Float, {1}, {50}, TRACKER_SCALAR(PriorityLogicModule::priority_max_acc_llr_)},
      {"Tracker.MaxCrudeDets2Trellis", K::Int, {1}, {2}, TRACKER_SCALAR(n.trackerModule.maxCrudeDets2Trellis), -1},
      {"Tracker.Crude_InitThresholds", K::Float, {3, 2}, {0.3f, 0.3f, 0.3f, 1.5f, 0, 0},
       TRACKER_TARGET(n.trackerModule.crudeInitThresholds)},
      {"Tracker.Crude_Thresholds", K::Float, {3, 2}, {0.3f, 0.3f, 0.3f, 1.5f, 0, 0},
       TRACKER_TARGET(n.trackerModule.crudeThresholds)},
      {"Tracker.MinMaxAbsRadSpeed", K::Float, {3, 2}, {0, 0.3f, 0, 2, 0, 0},
       TRACKER_TARGET(n.trackerModule.minMaxAbsRadSpeed)},
      {"Tracker.MinMaxRange", K::Float, {3, 2}, {0.2f, 10, 0.2f, 10, 0, 0}, TRACKER_TARGET(n.trackerModule.minMaxRange)},
      {"Tracker.EnableDebug", K::Int, {1}, {3}, TRACKER_SCALAR(n.enableDebug)},
      {"Tracker.SendTrackerStats", K::Bool, {1}, {1}, TRACKER_SCALAR(n.sendTrackerStats)},
      {"TrellisRadar.MaxTracksPerDetection", K::Int, {3}, {1, 1, 1},
       TRACKER_TARGET(n.trackerModule.maxTracksPerDetection)},
      {"TrellisRadar.MaxDetsInParallel", K::Int, {3}, {1, 1, 1}, TRACKER_TARGET(n.trellisModule.maxDetsInParallel),
       -1},
      {"TrellisRadar.DetFilter_Speed", K::Float, {3, 2}, {0, 0.3f, 0, 0.3f, 0.3f, 3},
       TRACKER_TARGET(n.trellisModule.detFilterSpeed)},
      {"TrellisRadar.DetFilterInit_Speed", K::Float, {3, 2}, {0, 0.3f, 0, 0.3f, 0, 0},
       TRACKER_TARGET(n.trellisModule.detFilterInitSpeed)},
      {"TrellisRadar.NodeMaxAccMet", K::Float, {1}, {20}, TRACKER_SCALAR(n.trellisModule.nodeMaxAccMet)},
      {"TrellisRadar.LLRv", K::Float, {2}, {-1, 1}, TRACKER_TARGET(n.trellisModule.llrV)},
      {"Kalman.K_range_1D", K::Float, {3, 3}, Repeat(3, {3, 0.5f, 4}), TRACKER_TARGET(n.kalman.rangeGates)},
      {"Kalman.K_speed_1D", K::Float, {3, 3}, Repeat(3, {3, 20, 40}), TRACKER_TARGET(n.kalman.speedGates)},
      {"Kalman.K_vr", K::Float, {3, 2}, Repeat(3, {1, 0.9f}), TRACKER_TARGET(n.kalman.kVr)},
      {"Kalman.K_ar", K::Float, {3, 2}, Repeat(3, {0, 0.5f}), TRACKER_TARGET(n.kalman.kAr)},
      {"Kalman.K_Rk", K::Float, {3, 2}, Repeat(3, {1, 1}), TRACKER_TARGET(n.kalman.kRk)},
      {"Kalman.K_SigmaQ2", K::Float, {3}, {0.5f, 1, 1.5f}, TRACKER_TARGET(n.kalman.sigmaQ)},
      {"TrellisRadar.TrackConfThr", K::Float, {3}, {3, 3, 3}, TRACKER_TARGET(n.trackStatusModule.trackConfThr)},
      {"TrellisRadar.TrackConfStart", K::Float, {3}, {1, 1, 1}, TRACKER_TARGET(n.trackStatusModule.trackConfStart)},
      {"TrellisRadar.DeleteTrackNoDetUpdate", K::Int, {3, 3}, Repeat(9, {10}),
       TRACKER_TARGET(n.trackStatusModule.deleteNoDetUpdate)},
      {"TrellisRadar.DeleteTrackAccLLR", K::Float, {3, 3}, Repeat(9, {-10}),
       TRACKER_TARGET(n.trackStatusModule.deleteAccLLR)},
      {"TrellisRadar.ModeChange_M_N", K::Int, {6, 2}, Repeat(6, {3, 5}),
       TRACKER_TARGET(n.modeChangeLogicModule.modeChangeMN)},
      {"TrellisRadar.WalkTest_mode_used", K::Int, {3}, {0, 0, 0}, TRACKER_TARGET(n.walkTestConfig.modeUsed)},
      {"TrellisRadar.WalkTest_sigma_V", K::Float, {3}, {0.1f, 0.1f, 0.2f}, TRACKER_TARGET(n.walkTestConfig.sigmaV)},
      {"TrellisRadar.WalkTest_sigma_R", K::Float, {3}, {0.05f, 0.05f, 0.1f}, TRACKER_TARGET(n.walkTestConfig.sigmaR)},
      {"TrellisRadar.WalkTest_MaxD2", K::Float, {3}, {9, 9, 9}, TRACKER_TARGET(n.walkTestConfig.maxD2)},
      {"TrellisRadar.WalkTest_MinRadSpeed", K::Float, {3}, {0.1f, 0.1f, 0.2f},
       TRACKER_TARGET(n.walkTestConfig.minRadSpeed)},
      {"TrellisRadar.WalkTest_MinRangeDiff", K::Float, {3}, {0.5f, 0.5f, 1},
       TRACKER_TARGET(n.walkTestConfig.minRangeDiff)},
      {"TrellisRadar.WalkTest_MaxAge", K::Int, {3}, {20, 20, 20}, TRACKER_TARGET(n.walkTestConfig.maxAge)},
      {"TrellisRadar.WalkTest_MinAge", K::Int, {3}, {5, 5, 5}, TRACKER_TARGET(n.walkTestConfig.minAge)},
      {"TrellisRadar.WalkTest_MaxAbsSpeed", K::Float, {3}, {0.3f, 0.3f, 0.5f},
       TRACKER_TARGET(n.walkTestConfig.maxAbsSpeed)},
      {"TrellisRadar.WalkTest_RunSymmetryTest", K::Int, {1}, {0}, TRACKER_SCALAR(n.walkTestConfig.symmetryTestEnabled)},
      {"TrellisRadar.WalkTest_SymmetryTest_MinRadSpeed", K::Float, {1}, {0.2f},
       TRACKER_SCALAR(n.walkTestConfig.symMinRadSpeed)},
      {"TrellisRadar.WalkTest_SymmetryTest_MaxRangeDiff", K::Float, {1}, {0.3f},
       TRACKER_SCALAR(n.walkTestConfig.symMaxRangeDiff)},
      {"TrellisRadar.WalkTest_SymmetryTest_MaxRadSpeedDiff", K::Float, {1}, {0.2f},
       TRACKER_SCALAR(n.walkTestConfig.symMaxRadSpeedDiff)},
      {"TrellisRadar.WalkTest_HarmonicTest_MaxRadSpeedDiff", K::Float, {1}, {0.2f},
       TRACKER_SCALAR(n.walkTestConfig.harmonicMaxRadSpeedDiff)},
      {"TrellisRadar.WalkTest_RunPowerBalanceTest", K::Int, {1}, {0},
       TRACKER_SCALAR(n.walkTestConfig.powerBalanceTestEnabled)},
      {"TrellisRadar.WalkTest_PowerBalanceTest_RangeDiff", K::Float, {1}, {0.3f},
       TRACKER_SCALAR(n.walkTestConfig.powerBalanceRangeDiff)},
      {"TrellisRadar.WalkTest_PowerBalanceTest_OppositeThr_dB", K::Float, {1}, {3},
       TRACKER_SCALAR(n.walkTestConfig.powerBalanceThrDb)},
      {"TrackerHack.HackEnabled", K::Int, {1}, {0}, TRACKER_SCALAR(n.trackerModule.hackEnabled)},
      {"TrackerHack.HackTimeout", K::Int, {1}, {3}, TRACKER_SCALAR(n.trackerModule.hackTimeout)},
      {"DetectionLogic.StationaryLim", K::Float, {1}, {0.1f},
       TRACKER_SCALAR(DetectionLogicModule::stationary_speed_lim_)},
  };
  const auto& states = TrellisStateNames();
  for (std::size_t s = 0; s < states.size(); ++s) {
    // 36 values are the 6 x 6 matrix and 9 the 3 x 3 one, both stored row by row.
    std::vector<float> sameMode(36, 0.0f);
    std::vector<float> modeLock(9, 0.0f);
    for (uint32_t from = 0; from < 6; ++from) {
      // Gives 0.5 where both indices fall on the same mode modulo 3. Row 1 gets it in columns 1
      // and 4, flat indices 7 and 10, so a row sums to 1.
      for (uint32_t to = 0; to < 6; ++to) sameMode[from * 6 + to] = from % 3 == to % 3 ? 0.5f : 0.0f;
    }
    // The index is captured by value because the reader runs long after this loop variable is
    // gone.
    table.push_back({"TrellisRadar.TrProb_" + states[s], K::Float, {6, 6}, sameMode,
                     [s](const TrackerNode& n) { return Flat(n.trellisModule.trProb.at(s)); }});
    table.push_back({"TrellisRadar.ModeLock_Prob_" + states[s], K::Float, {3, 3}, modeLock,
                     [s](const TrackerNode& n) { return Flat(n.trellisModule.modeLockProb.at(s)); }});
  }
  return table;
}

#undef TRACKER_TARGET
#undef TRACKER_SCALAR

// The parameter's value, shifted by `shift` times its offset (bools flip).
inline ValueBuilder TrackerValue(const TrackerParameter& p, float shift = 0.0f) {
  std::vector<float> values = p.values;
  // With shift 0 the values stay as they are. With shift 1, a 2 with offset -1 becomes 1, while a
  // bool turns from 1 to 0 and ignores its offset.
  for (float& v : values) v = p.kind == Kind::Bool && shift != 0.0f ? 1.0f - v : v + shift * p.offset;
  if (p.kind == Kind::Float) return FloatValue(values, p.shape);
  if (p.kind == Kind::Bool) return BoolValue(std::vector<uint8_t>(values.begin(), values.end()), p.shape);
  // The conversion from float cuts off fractions, so int entries need whole numbers and a whole
  // shift to arrive as written.
  return Int32Value(std::vector<int32_t>(values.begin(), values.end()), p.shape);
}

// Section and key are hashed separately. Tests also call this on a set already filled by
// TrackerParameters to override one entry before the node is configured.
inline void SetTrackerParameter(TestParameterSet& set, const std::string& name, ValueBuilder value) {
  const auto [section, key] = RegisterParameter::SplitSectionKey(name);
  set.Set(Fnv1a(section), Fnv1a(key), std::move(value));
}

// The maps (two sections) and, with shift 0, every tracker parameter as in the table.
inline TestParameterSet TrackerParameters(float shift = 0.0f) {
  TestParameterSet set;
  AddMap(set, kFastSemantic, kFastMapSection);
  AddMap(set, kSlowSemantic, kSlowMapSection);
  // The frame rate lies outside the table, so a shift does not change it. Tests that need another
  // time base set this key again.
  set.Set(kChipSection, Fnv1a("FPS"), FloatValue({200.0f}));
  for (const TrackerParameter& p : TrackerParameterTable()) {
    SetTrackerParameter(set, p.name, TrackerValue(p, shift));
  }
  return set;
}

}  // namespace Halvex::Corvane::testing
