#pragma once
// The geometry of range-Doppler frames, read from a frame's state changes
// (section "DetectionZone").
#include <QMetaType>
#include <cstdint>

#include "FrameReaders.h"

namespace Halvex {

struct DetectionZone {
  DetectionZone() = default;
  // Valid only when all four values are present with their exact types
  // (UInt32 count and factor, Float32 offset and length); a null frame or
  // one without state changes gives the defaults.
  explicit DetectionZone(const S::SignalFrame* frame);

  void reset() { *this = DetectionZone(); }

  uint32_t rangeBins = 0;
  float rangeOffset = 0.0f;
  float binLength = 0.0f;
  uint32_t decimationFactor = 1;
  bool valid = false;
};

}  // namespace Halvex

Q_DECLARE_METATYPE(Halvex::DetectionZone)
