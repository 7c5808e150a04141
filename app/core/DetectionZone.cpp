/*
 * Looks up one section of a frame's state changes and copies element 0 of four of its parameters
 * into the zone.
 */
#include "DetectionZone.h"

namespace Halvex {

namespace {

// Element 0 of a value stored with exactly the given type.
template <typename T>
bool readFirst(const S::VariantArray* value, S::DataType type, T& target) {
  // The type is compared here because arrayValues does not consult it.
  const auto* values = value != nullptr && value->type() == type ? arrayValues<T>(*value) : nullptr;
  if (values == nullptr || values->size() == 0) {
    return false;
  }
  target = values->Get(0);
  return true;
}

}  // namespace

DetectionZone::DetectionZone(const S::SignalFrame* frame) {
  const auto* changes = getStateChanges(frame);
  if (changes == nullptr) {
    return;
  }
  const SectionRef zone = ParameterHelper(changes)["DetectionZone"];
  // The chain stops at the first failed read, so values read before it stay set while valid is
  // false: without BinLength, rangeBins and rangeOffset are filled and decimationFactor is still
  // 1.
  valid = readFirst(zone["NumberOfBins"], S::DataType::UInt32, rangeBins) &&
          readFirst(zone["RangeOffset"], S::DataType::Float32, rangeOffset) &&
          readFirst(zone["BinLength"], S::DataType::Float32, binLength) &&
          readFirst(zone["DecimationFactor"], S::DataType::UInt32, decimationFactor);
}

}  // namespace Halvex
