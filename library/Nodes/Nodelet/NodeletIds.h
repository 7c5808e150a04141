/*
 * Gathers the numbers under which signals, arrays, parameter sections and parameters are found, so
 * that the code writing a frame and the code reading it agree. All are compile-time constants, and
 * a few hashes are pinned by static_assert, which makes a changed hash function or a changed
 * pinned name stop the build.
 */
#pragma once
// Ids of the nodelet wrappers' frames, parameter sections and keys. The
// semantics are fixed numbers; the keys are hashes of their names except
// where a fixed id is noted, and those are read under either id.
#include <cstdint>

#include "Core/Hash.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane::Nodelet {

// The flow's static configuration block, declared in the flow as
// "NodeletGlobalConfig".
constexpr uint32_t kConfigBlockId = Fnv1a("NodeletGlobalConfig");
// Without this check a changed spelling would quietly yield an id that no longer matches the block
// declared in the flow.
static_assert(kConfigBlockId == 1989119087u);
constexpr uint64_t kConfigBlockSize = 512;
constexpr uint16_t kConfigBlockAlignment = 16;

// NodeletFrameTemplate writes the payload under this signal and kArrayNodeletPayload, and
// DecodePayloadSample reads it under the same pair, which lets one wrapper feed the next.
constexpr uint32_t kSignalNodelet = 216796706u;
constexpr uint32_t kArrayNodeName = 118236533u;
constexpr uint32_t kArrayNodeletPayload = 295829111u;
constexpr uint32_t kSignalRadarJ5 = SIGNAL_SEMANTIC_RADAR_J5;
constexpr uint32_t kArrayBbiqInt16 = 2527219378u;
constexpr uint32_t kSignalHumanPresence = 4195384942u;
constexpr uint32_t kArrayHumanPresence = 2975019891u;
constexpr uint32_t kArrayNodeletPower = 1118925992u;
constexpr uint32_t kArrayNodeletThresholds = 3308802387u;
constexpr uint32_t kArrayRangeLookupTable = 1243775598u;
constexpr uint32_t kArrayEffectiveRange = 3422355564u;
constexpr uint32_t kSignalProximity = 1545530985u;

constexpr uint32_t kWrapperSection = Fnv1a("NodeletWrapper");
// HandleStateChanges looks in this section of a frame's state changes for a new range or level.
constexpr uint32_t kDetectorSection = Fnv1a("detector");

// A key under its name's hash and, where it has one, its fixed id.
struct Key {
  // DetectorSettings reads state changes under this id alone, which is enough there because the
  // range and the level are both NamedKeys.
  uint32_t hashed;
  // Equal to `hashed` when the name has no id of its own; Lookup then searches only once.
  uint32_t fixed;
  const char* name;  // for messages
};
constexpr Key NamedKey(const char* name) { return {Fnv1a(name), Fnv1a(name), name}; }
constexpr Key FixedKey(const char* name, uint32_t fixed) { return {Fnv1a(name), fixed, name}; }

// The string is what counts in these definitions: it is hashed into the id and printed in
// messages. If it is changed, the parameter is no longer found under its hash and the setting
// silently keeps its previous value.
constexpr Key kInputSignalSemantic = NamedKey("InputSignalSemantic");
constexpr Key kInputArraySemantic = NamedKey("InputArraySemantic");
constexpr Key kRangeBins = NamedKey("RangeBins");
constexpr Key kDecimFactor = NamedKey("DecimFactor");
constexpr Key kNormFactor = NamedKey("NormFactor");
constexpr Key kDecimFilter = NamedKey("DecimFilter");
constexpr Key kRefBin = NamedKey("RefBin");
constexpr Key kEnable = NamedKey("Enable");
constexpr Key kStaticRemovalWeightFactor = NamedKey("StaticRemovalWeightFactor");
constexpr Key kIIRWeightA = NamedKey("IIRWeightA");
constexpr Key kIIRWeightB = NamedKey("IIRWeightB");
constexpr Key kStaticRemovalInitFrames = FixedKey("StaticRemovalInitFrames", 3949566030u);
constexpr Key kIIRInitFilter = NamedKey("IIRInitFilter");
constexpr Key kStaticRemovalSampleShift = NamedKey("StaticRemovalSampleShift");
constexpr Key kFirstRangeBin = NamedKey("FirstRangeBin");
constexpr Key kLastRangeBin = NamedKey("LastRangeBin");
constexpr Key kSensitivityLevel = NamedKey("SensitivityLevel");
constexpr Key kDetectorThresholds = NamedKey("DetectorThresholds");
constexpr Key kFirstRangeAllowed = NamedKey("FirstRangeAllowed");
constexpr Key kLastRangeAllowed = NamedKey("LastRangeAllowed");
constexpr Key kRangeCm = NamedKey("Range_cm");
constexpr Key kRangeLookUpTable = NamedKey("RangeLookUpTable");
constexpr Key kM = NamedKey("M");
constexpr Key kN = NamedKey("N");
constexpr Key kAppLogicNearBin = FixedKey("AppLogicNearBin", 3694638077u);
constexpr Key kAppLogicApproachBins = FixedKey("AppLogicApproachBins", 1013883367u);
constexpr Key kDetectorOccupancyM = NamedKey("DetectorOccupancyM");
constexpr Key kDetectorOccupancyN = NamedKey("DetectorOccupancyN");
constexpr Key kAppLogicOccupancyRangeMargin = FixedKey("AppLogicOccupancyRangeMargin", 1565192476u);
constexpr Key kAppLogicOccupancyM = NamedKey("AppLogicOccupancyM");
constexpr Key kAppLogicOccupancyN = NamedKey("AppLogicOccupancyN");
constexpr Key kApplyStateChanges = FixedKey("ApplyStateChanges", 3609210978u);

// Spot checks on four names from across the list. A failure means that a spelling or Fnv1a itself
// has changed, and with it the ids under which existing parameters are stored.
static_assert(kRangeBins.hashed == 217618868u && kSensitivityLevel.hashed == 2696375154u &&
              kRangeCm.hashed == 2247766307u && kAppLogicOccupancyN.hashed == 2658929227u);

}  // namespace Halvex::Corvane::Nodelet
