#pragma once
// The frame geometry a J9 node sizes itself from. A frame may carry state
// changes without the "DetectionZone" section (the source's first frame
// holds only "ChipJ9"); learning from such a frame would size the node for
// zero range bins, so nodes wait for one that holds the section.
#include <optional>
#include <string>

#include "Core/FrameConfig.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

// The geometry of the frame's "DetectionZone" state changes, refused with
// FlowProcessError (naming `node`) unless CheckFrameConfig accepts it; none
// when the frame carries no such section.
std::optional<frameConfig> ReadDetectionZone(const Serialization::SignalFrame* frame, const std::string& node);

}  // namespace Halvex::Corvane
