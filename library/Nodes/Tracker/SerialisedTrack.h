#pragma once
// A track with its whole trellis, flattened for the 79 x n double matrix.
#include <array>
#include <cstdint>
#include <limits>

namespace Halvex::Corvane {

struct SerialisedTrack {
  static constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

  struct Node {
    uint8_t active = 0;
    uint32_t lastUpdateFrame = 0;
    float range = 0.0f;
    float radSpeed = 0.0f;
    float radAccel = 0.0f;
    float accLLR = 0.0f;
    float accMetric = 0.0f;
  };

  uint32_t id = 0;
  uint32_t updates = 0;
  uint32_t spareCounter = 0;  // never written
  uint32_t lastUpdateFrame = 0;
  uint32_t bestNodeUpdateFrame = 0;
  double time = 0.0;
  double establishedTime = std::numeric_limits<double>::quiet_NaN();
  uint32_t activeNodes = 0;
  uint32_t bestNode = 0;
  uint32_t bestNodeAgain = 0;
  uint32_t externalBestNode = 0;
  uint32_t status = 0;
  uint32_t trellisState = 0;
  uint8_t walkFlag = 0;  // the walk test passed
  uint8_t spareFlag = 0;
  // The best node's detection when it was updated by one this frame.
  float detectionRange = kNoValue;
  float detectionRadSpeed = kNoValue;
  float detectionSnr_dB = kNoValue;
  std::array<Node, 9> nodes{};
};

}  // namespace Halvex::Corvane
