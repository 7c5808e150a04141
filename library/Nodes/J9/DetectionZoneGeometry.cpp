/*
 * Decodes a frame's geometry in a fixed order: presence of the section, decoding, then the check,
 * so that a missing geometry gives nullopt while an unacceptable one throws.
 */
#include "Nodes/J9/DetectionZoneGeometry.h"

#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

std::optional<frameConfig> ReadDetectionZone(const Serialization::SignalFrame* frame, const std::string& node) {
  const Serialization::ParameterSet* stateChanges = GetStateChanges(frame);
  if (stateChanges == nullptr || Serialization::FindSection(stateChanges, kDetectionZoneSection) == nullptr) {
    return std::nullopt;
  }
  const frameConfig geometry = ReadFrameConfig(stateChanges);
  CheckFrameConfig(geometry, node);
  return geometry;
}

}  // namespace Halvex::Corvane
