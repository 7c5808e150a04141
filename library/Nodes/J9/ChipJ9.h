#pragma once
// The section "ChipJ9" of J9 device identity, carried as state changes by
// the first frame of a J9 source.
#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "Core/Hash.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

// Fixed keys (also found under the hashes of "ChipJ9" and "FwVersion").
constexpr uint32_t kChipJ9Section = 0x1da26946;
constexpr uint32_t kFwVersionKey = 0x00c84973;
constexpr uint32_t kChipJ9SampleIdKey = Fnv1a("SampleID");

// Builds the "ChipJ9" set (SampleID, FwVersion) in a builder of its own and
// nests it into `fbb` as a frame's state changes.
StateChangesOffset createStateChangesJ9(flatbuffers::FlatBufferBuilder& fbb, const int32_t& sampleId,
                                        const std::string& firmwareVersion);

}  // namespace Halvex::Corvane
