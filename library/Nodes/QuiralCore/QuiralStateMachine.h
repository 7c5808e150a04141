#ifndef QUIRAL_STATE_MACHINE_WRAPPER_H
#define QUIRAL_STATE_MACHINE_WRAPPER_H
// The presence state machine of the Quiral core behind a C++ interface, for
// the state-machine node. Bins are 1-based here, as the detector node reports them.
#include <cstdint>

#include "quiral_state_machine.h"

namespace Quiral {

enum class State : uint32_t {
  Initialising = 0,
  Deciding = 1,
  NoPresence = 2,
  PresenceInWindow = 3,
  PresenceFar = 4,
};

struct StateMachineParameters {
  int32_t initialCountdown = 0;
  quiral_mn_rule_t mnTable[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT] = {};
  quiral_range_t rangeTable[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT] = {};
  uint32_t farFirst[QUIRAL_STATE_COUNT] = {};
  float offset = 0.0f;  // metres, distance of bin 0
  float step = 0.0f;    // metres per bin
  float trackFilterCoefficients[QUIRAL_STATE_COUNT] = {};  // entries 3 and 4 are used
  int32_t detectionZoneStart = 0;
  int32_t detectionZoneBins = 0;
  uint8_t defaultDistance = 0;  // 1: report the far end of the zone while there is no estimate
};

struct MNSumDebugInfo {
  uint16_t reserved;
  uint16_t windowSum;
  uint16_t noDetectionSum;
};

class StateMachine {
 public:
  virtual State RunAndGetState(bool major, bool minor, uint8_t minorBin, uint8_t majorBin, float& confidence) = 0;
  virtual float GetDistance(uint8_t majorBin, uint8_t minorBin) = 0;
  virtual MNSumDebugInfo getMNSums() = 0;
  virtual ~StateMachine() = default;
};

class EmbeddedStateMachineWrapper : public StateMachine {
 public:
  explicit EmbeddedStateMachineWrapper(StateMachineParameters parameters);

  State RunAndGetState(bool major, bool minor, uint8_t minorBin, uint8_t majorBin, float& confidence) override;
  float GetDistance(uint8_t majorBin, uint8_t minorBin) override;
  MNSumDebugInfo getMNSums() override;

  static State ConvertFromEmbeddedState(quiral_state_t state);
  static quiral_state_t ConvertToEmbeddedState(State state);

 private:
  StateMachineParameters parameters_;
  State state_ = State::Initialising;
  quiral_state_machine_t machine_{};
};

}  // namespace Quiral

#endif
