#pragma once
// The float baseband arrays of radar frames (I values, then Q values, per
// row), found in a finished frame slot and checked before a node touches
// them. The view is writable: in-place nodes change the slot's frame where it
// lies.
//
//   const auto array = FindFloatArray(frames[inputs[0]], SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32,
//   kMissingText); const uint32_t bins = CheckJ5Rows(array, geometry); float* i = array.values.data();  float* q = i +
//   bins;
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <gsl/span>
#include <optional>

#include "Core/FrameConfig.h"
#include "Core/Schema.h"
#include "Core/SignalFrameSlot.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane {

// J9 baseband frames: Float32 [receive channels, 2, bins] and the masks of
// the active transmitters (bit 0: Tx0, bit 1: Tx1) and receivers (bit r: Rx r).
constexpr uint32_t SIGNAL_SEMANTIC_RADAR_J9 = 1576343857;
constexpr uint32_t ARRAY_SEMANTIC_RADAR_TX_MASK = 0x430cd721;
constexpr uint32_t ARRAY_SEMANTIC_RADAR_RX_MASK = 0x17f316ef;

// The most range bins a J5 frame holds.
constexpr uint32_t kMaxJ5RangeBins = 300;

struct FloatArrayView {
  const Serialization::SignalFrame* frame = nullptr;
  gsl::span<const uint16_t> shape;
  gsl::span<float> values;  // exactly the shape's element count
};

// The Float32 array (signal, array) of the slot's frame. Absent, or without
// data: FlowProcessError with `missingText`; another element type: runtime
// error "Semantic has bad datatype."; a shape promising more values than the
// data holds: FlowProcessError "bad float data".
FloatArrayView FindFloatArray(SignalFrame& slot, uint32_t signal, uint32_t array, const char* missingText);

// The row length n of a baseband array of shape [2, n] (n I values, then n
// Q values); any other shape gives FlowProcessError "bad float data".
uint32_t IQRowLength(const FloatArrayView& array);

// The range-bin count n of a J5 array of shape [2, n], checked against the
// geometry: another shape gives "bad float data", more than 300 bins "way too
// much float data", a count other than the geometry's "not exactly enough
// float data" (all FlowProcessError).
uint32_t CheckJ5Rows(const FloatArrayView& array, const frameConfig& geometry);

// The geometry's range-bin count, refused as the frames would be when it is
// negative ("not exactly enough float data") or above 300 ("way too much
// float data"), so that nodes can size themselves from it.
uint32_t CheckJ5BinCount(const frameConfig& geometry);

// The bits of a J9 channel mask (`array` of SIGNAL_SEMANTIC_RADAR_J9): a
// UInt32 mask gives its first value; a Bool mask, as converters write it,
// sets bit i where its element i is true (the first 32 count). None when the
// mask is absent or holds no value; another type is the runtime error
// "Semantic has bad datatype.".
std::optional<uint32_t> ReadChannelMask(const Serialization::SignalFrame* frame, uint32_t array);

// The geometry as state changes for the first frame a node writes, and none
// (0) for every later one; `written` keeps the node's record of it.
flatbuffers::Offset<flatbuffers::Vector<uint8_t>> FirstFrameStateChanges(flatbuffers::FlatBufferBuilder& fbb,
                                                                         const frameConfig& geometry, bool& written);

// Writes a J5 baseband frame of shape [2, bins] (`values`: I row, Q row)
// with the counter and timestamp of `input`, its state changes as above.
void WriteJ5Baseband(SignalFrame& slot, const Serialization::SignalFrame& input, gsl::span<const float> values,
                     uint32_t bins, const frameConfig& geometry, bool& geometryWritten);

}  // namespace Halvex::Corvane
