#pragma once
// A flat, self-contained copy of a track for consumers outside the tracker,
// taken from a live track or from one 46-float row of the tracker's output.
#include <cstdint>
#include <limits>

#include <gsl/span>

#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/TrackerTypes.h"

class trackEntry;

namespace Halvex::Algorithms {

struct BasicDetection {
  uint32_t id = 0;
  float range = 0.0f;     // m
  float radSpeed = 0.0f;  // m/s
  float snr = 0.0f;       // power / noise power
};

class BasicTrackEntry {
 public:
  static constexpr std::size_t kRowLength = 46;
  static constexpr uint32_t kMaxRowDetections = 4;
  using DetectionSlots = mht::FixedVector<BasicDetection, 2>;

  explicit BasicTrackEntry(const trackEntry& track);
  // Refuses (std::out_of_range) a row that claims more than four detection
  // records or a PD type or slot above 1; integer columns saturate, NaN gives 0.
  explicit BasicTrackEntry(gsl::span<const float, kRowLength> row);

  // Whether the detection node `node` holds a detection; false for a prediction node.
  bool hasDetection(uint32_t node) const;
  const BasicDetection* getLastDetection(uint32_t node) const;
  bool hasDetection(uint32_t pdType, uint32_t slot) const;
  const BasicDetection* getLastDetection(uint32_t pdType, uint32_t slot) const;

  struct NodeDetection {
    bool valid = false;
    uint32_t pdType = 0;
    uint32_t group = 0;
  };
  static NodeDetection convertNode2PdTypeAndDetGroup(uint32_t node);
  struct NodeMode {
    uint32_t mode = 0;
    uint32_t group = 0;
  };
  static NodeMode node2Mode(uint32_t node) { return {node % 3, node / 3}; }

  uint32_t trackId = 0;
  uint32_t numUpdates = 0;
  uint32_t lastUpdateFrame = 0;
  uint32_t lastDetectionFrame = 0;
  uint32_t status = 0;
  uint32_t trellisState = 0;
  float priority = 0.0f;
  double time = 0.0;
  double establishedTime = std::numeric_limits<double>::quiet_NaN();
  uint8_t walkTestState = 0;
  uint32_t bestNode = 0;
  float bestRange = 0.0f;
  float bestRadSpeed = 0.0f;
  float bestAccLLR = 0.0f;
  uint32_t externalBestNode = 0;
  float externalRange = 0.0f;
  float externalRadSpeed = 0.0f;
  float externalAccLLR = 0.0f;
  mht::FixedVector<DetectionSlots, 2> detections;

  static constexpr NodeInfo ninf_{2, 1};
};

}  // namespace Halvex::Algorithms
