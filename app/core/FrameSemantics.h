/*
 * Holds the keys for a two-step lookup: a SIGNAL id selects a signal through getSignal, and an
 * ARRAY id then selects an array within that signal through findArrayData. An id does not carry
 * the element type, so the reading code must name the matching one.
 */
#pragma once
// Signal and array ids of the frames the program reads (fixed numbers set by
// the nodes that write them).
#include <cstdint>

namespace Halvex::Semantics {

constexpr uint32_t SIGNAL_SEMANTIC_HUMAN_PRESENCE = 0xfa107e6e;
constexpr uint32_t ARRAY_SEMANTIC_HUMAN_PRESENCE = 0xb1533373;
constexpr uint32_t SIGNAL_SEMANTIC_PRESENCE3 = 0x67a67d15;
constexpr uint32_t ARRAY_SEMANTIC_PRESENCESINGLE = 0x65c61065;
constexpr uint32_t ARRAY_SEMANTIC_PRESENCE_CONFIDENCE = 0xa4103235;
constexpr uint32_t SIGNAL_SEMANTIC_QUIRAL_STATE = 1836390394;
constexpr uint32_t ARRAY_SEMANTIC_QUIRAL_STATE = 0x1d612fb2;
constexpr uint32_t ARRAY_SEMANTIC_QUIRAL_STATES_FLOAT = 0xe27aeb4b;
constexpr uint32_t SIGNAL_SEMANTIC_CLUSTER = 0xbfc1474d;
constexpr uint32_t ARRAY_SEMANTIC_RANGE_PER_BIN = 0xfddb53f4;
// Used in two signals with different element types: float in the cluster signal, uint16_t in the
// human-presence signal.
constexpr uint32_t ARRAY_SEMANTIC_THRESHOLD_PER_BIN = 0xc5385153;
constexpr uint32_t ARRAY_SEMANTIC_POWER_PER_BIN = 0xd0b6792e;
constexpr uint32_t ARRAY_SEMANTIC_NODELET_RANGE = 0x4a22826e;
constexpr uint32_t ARRAY_SEMANTIC_NODELET_POWER = 0x42b174a8;
constexpr uint32_t ARRAY_SEMANTIC_NODELET_RANGE_LIMIT = 0xcbfd006c;
constexpr uint32_t SIGNAL_SEMANTIC_RANGEDOPPLER = 0xc48f65b2;
constexpr uint32_t ARRAY_SEMANTIC_RD_POWER_2D = 0x1ad20433;

}  // namespace Halvex::Semantics
