#pragma once
// Records of "radarframe" recordings: a u32 length, then a RadarFrame buffer
// with two baseband I/Q frames of which the first 36 values are played.
#include <cstddef>
#include <cstdint>

#include <gsl/span>

#include "Core/AlignedRecord.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

constexpr size_t kRadarFrameEntries = 2;
constexpr size_t kRadarFrameBins = 36;
constexpr size_t kRadarFrameSamples = kRadarFrameEntries * kRadarFrameBins * 2;

// The verified root of a size-prefixed RadarFrame record, or null when the
// record is not one; it points into `scratch` when the record had to be aligned.
const Serialization::RadarFrame* VerifyRadarFrameRecord(gsl::span<const uint8_t> record, AlignedRecord& scratch);

// Fills `samples` (144 floats) as [entry][bin][I, Q]. Throws std::runtime_error
// when the frame holds more than two entries, or fewer entries or values
// than are played.
void FillRadarFrameSamples(const Serialization::RadarFrame& frame, gsl::span<float> samples);

}  // namespace Halvex::Corvane
