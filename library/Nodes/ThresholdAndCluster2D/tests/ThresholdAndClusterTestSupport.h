/*
 * Builds the parameters and single-row input frames for tests of thresholding and clustering.
 * DetectionParameters extends the range-Doppler set with detection settings under one section, and
 * callers can go on adding to the result, as the road scene does. The two writers each fill a
 * caller's slot with one range bin: one with Doppler powers, the other with the noise estimate for
 * those cells. The two frames belong together only if the caller gives both the same bin and cell
 * count, since nothing here compares them.
 */
#pragma once
// Parameters and input rows of the combined thresholding-and-clustering node.
#include <array>
#include <cstdint>
#include <vector>

#include "Core/VariantElement.h"
#include "Nodes/DSP/DetectionSemantics.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/RangeDoppler/tests/RangeDopplerTestSupport.h"

namespace Halvex::Corvane::testing {

constexpr uint32_t kSlowSemantic = 3925276641;
constexpr uint32_t kThresholdSemanticKey = 4094870977;
constexpr uint32_t kClusteringSemanticKey = 267609822;

// The closure captures the bytes by value, so it can run after the argument is gone. The length is
// stored as 16 bits, so more than 65535 elements would wrap.
inline ValueBuilder UInt8Value(std::vector<uint8_t> data) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    const uint16_t shape[] = {static_cast<uint16_t>(data.size())};
    return CreateTypedVariantArray<uint8_t>(fbb, data, shape);
  };
}

// A node of one map kind thresholding at `threshold_dB` over the whole
// Doppler axis of N bins (fps 20: 20 / N Hz per bin), with clustering by
// method 1 over 3 x 3 cells; the node's keys in `section`.
inline TestParameterSet DetectionParameters(int32_t fftSize, float threshold_dB = 10.0f,
                                            uint32_t kind = kFastSemantic, uint32_t section = kNodeSection,
                                            int32_t frameStep = 0) {
  // A frameStep of 0 is replaced by the transform length: 64 bins then give a step of 64.
  TestParameterSet set = RangeDopplerParameters({fftSize, fftSize, 20.0f, frameStep == 0 ? fftSize : frameStep}, section);
  // Width of one Doppler bin, used below as the clustering reach: 20 / 64 = 0.3125 Hz.
  const float step = 20.0f / static_cast<float>(fftSize);
  // One call describes one map kind, so a test of both kinds calls this twice with different
  // sections. The flow test's expected pool capacity of 30 depends on MaxNumClusters being 10.
  set.Set(section, 119246322, UInt32Value({kind}))
      .Set(section, kThresholdSemanticKey, UInt32Value({kind}))
      .Set(section, kClusteringSemanticKey, UInt32Value({kind}))
      .Set(section, Fnv1a("dBVec"), FloatValue({threshold_dB}))
      .Set(section, Fnv1a("RangeVec"), FloatValue({1.0f}))
      .Set(section, Fnv1a("MaxNumClusters"), Int32Value({10}))
      .Set(section, Fnv1a("VarRangeMin"), FloatValue({0.0f}))
      .Set(section, Fnv1a("VarRangeMax"), FloatValue({100.0f}))
      .Set(section, Fnv1a("VarDopplerMin"), FloatValue({0.0f}))
      .Set(section, Fnv1a("VarDopplerMax"), FloatValue({100.0f}))
      .Set(section, Fnv1a("EnableThresholding"), BoolValue({1}))
      .Set(section, Fnv1a("EnableClustering"), BoolValue({1}))
      .Set(section, Fnv1a("DopplerMinMax"), FloatValue({-10.0f, 0.0f, 0.0f, 10.0f}))
      .Set(section, Fnv1a("MaxNumDetsPerRangeBin"), Int32Value({fftSize}))
      .Set(section, Fnv1a("MaxNumDetections"), Int32Value({200}))
      .Set(section, Fnv1a("NumPts"), Int32Value({1}))
      .Set(section, Fnv1a("EPSRange"), FloatValue({1.0f}))
      .Set(section, Fnv1a("EPSDoppler"), FloatValue({step}))
      .Set(section, Fnv1a("Pfa_max"), FloatValue({1e-6f}))
      .Set(section, Fnv1a("PFA_method"), Int32Value({1}))
      .Set(section, Fnv1a("MaxRegion_RangeDiff"), FloatValue({1000.0f}))
      .Set(section, Fnv1a("MaxRegion_DopplerDiff"), FloatValue({1000.0f}));
  return set;
}

// A range-Doppler row (transform order) of range bin `bin`.
inline void WriteRangeDopplerRow(SignalFrame& slot, int32_t bin, const std::vector<float>& power, uint32_t counter = 1,
                                 const frameConfig* geometry = nullptr) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // Built before the frame because FlatBuffers tables cannot be nested while under construction;
    // without a geometry the offset stays null.
    const auto stateChanges = geometry != nullptr ? createStateChanges(fbb, *geometry) : StateChangesOffset{};
    return BuildSignalFrameMultiArray(fbb, counter, 500 + counter, stateChanges, SIGNAL_SEMANTIC_RANGEDOPPLER,
                                      ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1}, {&bin, 1}},
                                      ArrayEntry<float>{ARRAY_SEMANTIC_RD_POWER, {1, power.size()}, power});
  });
}

// A noise-map row: cells of the positive interval [b0, b1] first, then of [a0, a1].
struct NoiseRow {
  int32_t bin = 0;
  std::vector<float> cells;
  // Both ends are inclusive, and the order here is the reverse of the one in `cells`: with {4, 7,
  // 0, 3}, cells[0] belongs to Doppler index 0 and cells[4] to index 4.
  std::array<uint32_t, 4> intervals{};  // a0, a1, b0, b1
  bool initialised = true;
};

inline void WriteNoiseRow(SignalFrame& slot, const NoiseRow& row, uint32_t counter = 1) {
  const bool initialised[1] = {row.initialised};
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray(
        fbb, counter, 500 + counter, StateChangesOffset{}, SIGNAL_SEMANTIC_NOISEMAP,
        ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1}, {&row.bin, 1}},
        ArrayEntry<float>{ARRAY_SEMANTIC_NOISEMAP_DATA, {1, row.cells.size()}, row.cells},
        ArrayEntry<bool>{ARRAY_SEMANTIC_NOISEMAP_INITIALISED, {1}, initialised},
        ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX, {1, 4}, row.intervals});
  });
}

// A noise row covering all N cells with one value.
inline NoiseRow FlatNoise(int32_t bin, uint32_t n, float value = 1.0f) {
  // For n = 8 the intervals are {4, 7, 0, 3}. n must be at least 2, as n / 2 - 1 is unsigned and
  // would wrap below that.
  return {bin, std::vector<float>(n, value), {n / 2, n - 1, 0, n / 2 - 1}, true};
}

}  // namespace Halvex::Corvane::testing
