#pragma once
// The range geometry of radar frames, carried in a frame's state changes as
// the section "DetectionZone". Sources and reshaping nodes write it with
// createStateChanges; nodes that need it read it with ReadFrameConfig.
//
//   frameConfig geometry = ReadFrameConfig(GetStateChanges(inputFrame));
//   if (geometry.valid) { ... }
//   BuildSignalFrame(fbb, shape, counter, timestamp, kSignal, kArray, data,
//                    createStateChanges(fbb, geometry));
#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "Core/Hash.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

// Names are part of the interface: the host application reads the same section.
struct frameConfig {
  bool valid = false;  // the frame carried state changes at all
  int32_t numberOfBins = 0;
  float rangeOffset = 0.0f;
  float binLength = 0.0f;
  int32_t decimationFactor = 1;
};

constexpr uint32_t kDetectionZoneSection = Fnv1a("DetectionZone");
constexpr uint32_t kNumberOfBinsKey = Fnv1a("NumberOfBins");
constexpr uint32_t kRangeOffsetKey = Fnv1a("RangeOffset");
constexpr uint32_t kBinLengthKey = Fnv1a("BinLength");
constexpr uint32_t kDecimationFactorKey = Fnv1a("DecimationFactor");

// Frame shapes are 16-bit, so no frame holds more range bins than this; a
// decimation factor beyond it could not leave a bin.
constexpr int32_t kMaxFrameRangeBins = 65535;
constexpr int32_t kMaxFrameDecimationFactor = 65535;

// Throws FlowProcessError, naming `node`, unless `config` holds 1 to
// kMaxFrameRangeBins range bins, a decimation factor of 1 to
// kMaxFrameDecimationFactor and a finite range offset and bin length. Nodes
// that size their tables from a frame's geometry call it before allocating:
// a single hostile frame must not commit gigabytes.
void CheckFrameConfig(const frameConfig& config, const std::string& node);

// Reads the geometry from the root of a frame's state changes (null when the
// frame has none: the defaults, not valid). Entries that are missing, of
// another type or empty keep their defaults.
frameConfig ReadFrameConfig(const Serialization::ParameterSet* stateChanges);

// Writes `config` (all four values; `valid` is not stored) as a nested
// size-prefixed ParameterSet and returns the state-changes vector in `fbb`.
flatbuffers::Offset<flatbuffers::Vector<uint8_t>> createStateChanges(flatbuffers::FlatBufferBuilder& fbb,
                                                                     const frameConfig& config);

}  // namespace Halvex::Corvane
