#pragma once
// Ids of the tracker's output frames: the 46-float track rows of every
// tracking step and the 79 x n double matrix of the full trellis state.
#include <cstdint>

#include "Core/Hash.h"

namespace Halvex::Corvane {

// The node type id of "tracker".
constexpr uint32_t SIGNAL_SEMANTIC_TRACKER = 780555595;
constexpr uint32_t ARRAY_SEMANTIC_DELETED_TRACK_IDS = 0x854a974;
constexpr uint32_t ARRAY_SEMANTIC_BASIC_MATRIX_FLOAT = 0xb8cc6806;
constexpr uint32_t ARRAY_SEMANTIC_MATRIXDOUBLE = 0xebb8fc4;
constexpr uint32_t ARRAY_SEMANTIC_TRACK_FLAGS = 0xc3b7ad69;
static_assert(SIGNAL_SEMANTIC_TRACKER == Fnv1a("tracker") && ARRAY_SEMANTIC_MATRIXDOUBLE == Fnv1a("matrix_double"));

// Floats per track row.
constexpr uint32_t kTrackRowLength = 46;
// Rows of the double matrix, and the most tracks it holds.
constexpr uint32_t kTrackMatrixRows = 79;
constexpr uint32_t kTrackMatrixMaxTracks = 50;

}  // namespace Halvex::Corvane
