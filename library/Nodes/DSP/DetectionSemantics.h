#pragma once
// The detection frame of the combined thresholding-and-clustering node, and
// the transient messages it receives and publishes.
#include <cstdint>

#include "Nodes/DSP/ClusterListHelper.h"

namespace Halvex::Corvane {

// Float [crossings, 4]: range bin, centred Doppler index, power, noise power.
constexpr uint32_t ARRAY_SEMANTIC_THRESHOLDING_PD0 = 1189652731;
constexpr uint32_t ARRAY_SEMANTIC_THRESHOLDING_PD1 = 1172875112;
constexpr uint32_t kCrossingRowLength = 4;

// Node messages of the presence logic and the detection nodes.
constexpr uint32_t kMessageSemantic = 553006881;  // "semantic"
constexpr uint32_t kTransientBlockOutMsgSection = 37500251;
// The presence logic writes the flag under the hash of "TriggerState"; the
// hash of "TransientBlockOutFlag" is read as well (see FixedParameterKeys).
constexpr uint32_t kTransientBlockOutFlagKey = 3254099476;
constexpr uint32_t kTriggerTimeKey = 1879409434;
constexpr uint32_t kTransientBlockOutSenderKey = 2643758435;
constexpr uint32_t kFrameTransientEventSection = 1159199848;
constexpr uint32_t kFrameTransientEventKey = 3492500287;  // "Event"

}  // namespace Halvex::Corvane
