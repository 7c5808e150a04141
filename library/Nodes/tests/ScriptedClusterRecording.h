#pragma once
// A scripted cluster recording for the presence and tracking nodes: one
// walker, frame by frame from a truth table, written as the detection nodes
// write cluster frames and stored as a "signalframe" recording (size-prefixed
// frames back to back) that "fileSource" plays.
//
// Frame i: counter 10·i, timestamp 1000 + 50·i ms; the first frame carries
// the geometry ("DetectionZone"). Every frame has a fast cluster array
// (shape {0, 10} while nobody is there), every 4th frame (i % 4 == 0) a slow
// one as well. Truth: nobody for i < 40; a walker approaching from 4.40 m at
// -0.6 m/s for i 40-119; leaving again at +0.6 m/s for i 120-199; nobody
// from i 200 on.
//
// Cluster rows hold 10 floats: id, range (m), Doppler (Hz), 0, range
// variance, Doppler variance, 0, power, noise power, 0 (the strength is the
// 8th value, as the 1-D detector writes it).
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/ClusterListHelper.h"

namespace Halvex::Corvane::testing {

constexpr int kScriptedFrameCount = 240;
constexpr int kWalkerArrives = 40;
constexpr int kWalkerTurns = 120;
constexpr int kWalkerLeaves = 200;
constexpr float kScriptedCarrierHz = 7.29e9f;
constexpr float kScriptedPower = 1000.0f;
constexpr float kScriptedNoise = 1.0f;
constexpr uint32_t kScriptedPowerArray = 0xd0b6792e;
constexpr uint16_t kScriptedPowerBins = 32;
constexpr uint32_t kScriptedSlowEvery = 4;
inline const frameConfig kScriptedGeometry{true, 64, 0.0f, 0.1f, 1};

inline uint32_t ScriptedCounter(int i) { return static_cast<uint32_t>(10 * i); }
inline uint64_t ScriptedTimestamp(int i) { return 1000u + 50u * static_cast<uint64_t>(i); }

struct WalkerTruth {
  float range;  // m
  float speed;  // m/s, negative approaching
};

// Where the walker is in frame i, if anywhere.
inline std::optional<WalkerTruth> ScriptedWalker(int i) {
  constexpr double kFrameSeconds = 0.05;
  if (i < kWalkerArrives || i >= kWalkerLeaves) {
    return std::nullopt;
  }
  if (i < kWalkerTurns) {
    return WalkerTruth{static_cast<float>(4.40 - 0.6 * kFrameSeconds * (i - kWalkerArrives)), -0.6f};
  }
  const double turn = 4.40 - 0.6 * kFrameSeconds * (kWalkerTurns - kWalkerArrives);
  return WalkerTruth{static_cast<float>(turn + 0.6 * kFrameSeconds * (i - kWalkerTurns)), 0.6f};
}

// The cluster row of the walker in frame i (empty when nobody is there).
inline std::vector<float> ScriptedRows(int i) {
  const auto walker = ScriptedWalker(i);
  if (!walker) {
    return {};
  }
  const float doppler = -walker->speed * 2.0f * kScriptedCarrierHz / 3e8f;
  return {static_cast<float>(i), walker->range, doppler, 0.0f, 0.01f, 1.0f, 0.0f, kScriptedPower, kScriptedNoise, 0.0f};
}

struct ScriptedOptions {
  // The power array of the 1-D detector's debug frames: none, shape {1, P}
  // or, as the landed detector writes it, [P].
  enum class Power { None, Row, Flat };
  Power power = Power::Row;
  bool slowLists = true;
  // Static reflectors written after the walker's row in both maps (load for
  // benchmarks): row k at 1 m + 0.25 m·k, Doppler 0.
  uint16_t clutterRows = 0;
};

// Frame i as size-prefixed bytes.
inline std::vector<uint8_t> ScriptedClusterFrame(int i, const ScriptedOptions& options = {}) {
  std::vector<float> fast = ScriptedRows(i);
  for (uint16_t k = 0; k < options.clutterRows; ++k) {
    const float row[] = {100.0f + k, 1.0f + 0.25f * k, 0.0f, 0.0f, 0.01f, 1.0f, 0.0f, kScriptedPower, kScriptedNoise,
                         0.0f};
    fast.insert(fast.end(), std::begin(row), std::end(row));
  }
  const std::vector<float> power(kScriptedPowerBins, 2.0f);
  const uint16_t rows = static_cast<uint16_t>(fast.size() / kClusterRowLength);
  const bool slow = options.slowLists && i % kScriptedSlowEvery == 0;
  SignalFrame slot;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = i == 0 ? createStateChanges(fbb, kScriptedGeometry) : StateChangesOffset{};
    SignalList signals;
    const ArrayEntry<float> fastEntry{ARRAY_SEMANTIC_CLUSTER_PD1, {rows, kClusterRowLength}, fast};
    const ArrayEntry<float> slowEntry{ARRAY_SEMANTIC_CLUSTER_PD0, {rows, kClusterRowLength}, fast};
    const ArrayShape powerShape = options.power == ScriptedOptions::Power::Flat
                                      ? ArrayShape{kScriptedPowerBins}
                                      : ArrayShape{1, kScriptedPowerBins};
    const ArrayEntry<float> powerEntry{kScriptedPowerArray, powerShape, power};
    if (options.power == ScriptedOptions::Power::None) {
      return slow ? BuildSignalFrameMultiArray(fbb, ScriptedCounter(i), ScriptedTimestamp(i), stateChanges,
                                               SIGNAL_SEMANTIC_CLUSTER, fastEntry, slowEntry)
                  : BuildSignalFrameMultiArray(fbb, ScriptedCounter(i), ScriptedTimestamp(i), stateChanges,
                                               SIGNAL_SEMANTIC_CLUSTER, fastEntry);
    }
    return slow ? BuildSignalFrameMultiArray(fbb, ScriptedCounter(i), ScriptedTimestamp(i), stateChanges,
                                             SIGNAL_SEMANTIC_CLUSTER, fastEntry, slowEntry, powerEntry)
                : BuildSignalFrameMultiArray(fbb, ScriptedCounter(i), ScriptedTimestamp(i), stateChanges,
                                             SIGNAL_SEMANTIC_CLUSTER, fastEntry, powerEntry);
  });
  const auto bytes = slot.GetBuffer();
  return {bytes.begin(), bytes.end()};
}

// Writes the whole recording (frames 0 to kScriptedFrameCount - 1) to `path`.
inline void WriteScriptedClusterRecording(const std::string& path, const ScriptedOptions& options = {}) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < kScriptedFrameCount; ++i) {
    const auto frame = ScriptedClusterFrame(i, options);
    file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

}  // namespace Halvex::Corvane::testing
