#pragma once
// Range bins of the frame geometry, as the detectors choose the bins they
// examine.
#include "Core/FrameConfig.h"

namespace Halvex::Corvane {

// The bin of a range: int((range - offset) / bin length + 0.5), truncated
// toward zero, then kept within [0, count - 1]; a bin length of 0 or a
// non-finite value cannot wrap the conversion.
int BinOfRange(float range, const frameConfig& geometry);

}  // namespace Halvex::Corvane
