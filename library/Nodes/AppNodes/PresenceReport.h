/*
 * Defines the codes a presence report carries and the interfaces around it. sleepOutput is a
 * read-only source, truePresenceOutput the readable and writable form of a report, and
 * truePresenceOutputImpl the plain value that stores one and can be built from either. The setters
 * store what they are given without checking it, so keeping to the constants below is up to the
 * caller.
 */
#pragma once
// The presence report that the presence logic hands on: presence state,
// direction, distance and signal quality of one frame.
#include <cstdint>

// Presence states.
constexpr uint32_t kPresenceNone = 0;
constexpr uint32_t kPresence = 1;
constexpr uint32_t kPresenceInitPhase = 2;
// Reported for HXA_UNDEFINED and for sleep state 6.
constexpr uint32_t kPresencePassedThrough = 3;

// Direction codes.
constexpr uint8_t kDirectionStationary = 0;
constexpr uint8_t kDirectionApproaching = 1;  // negative radial speed
constexpr uint8_t kDirectionLeaving = 2;      // positive radial speed

// Signal qualities.
constexpr uint32_t kSignalQualityNone = 0;
constexpr uint32_t kSignalQualityDetection = 5;
constexpr uint32_t kSignalQualityCrudeTrack = 7;
constexpr uint32_t kSignalQualityTest = 9;

// States of a presence algorithm reporting through the report.
enum hxaStates { HXA_MOVEMENT = 0, HXA_STILL = 1, HXA_NO_PRESENCE = 2, HXA_UNDEFINED = 3 };

// The output of a sleep algorithm, as a report can be built from it.
class sleepOutput {
 public:
  virtual ~sleepOutput() = default;
  virtual uint32_t getCounter() const = 0;
  // A plain number: 0 to 2 are reported as presence, 3 as absence, 4 as initial phase and 6 as
  // passed through; other values set no presence state.
  virtual uint32_t getSleepState() const = 0;
  virtual float getDistance() const = 0;
  virtual uint32_t getSignalQuality() const = 0;
};

class truePresenceOutput {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface.
  virtual ~truePresenceOutput() = default;
  virtual uint32_t getCounter() const = 0;
  virtual uint32_t getPresenceState() const = 0;
  virtual uint8_t getDirection() const = 0;
  virtual float getDistance() const = 0;
  virtual uint32_t getSignalQuality() const = 0;
  virtual void setCounter(uint32_t counter) = 0;
  virtual void setPresenceState(uint32_t state) = 0;
  virtual void setDistance(float distance) = 0;
  virtual void setDirection(uint8_t direction) = 0;
  virtual void setSignalQuality(uint32_t quality) = 0;
};

class truePresenceOutputImpl : public truePresenceOutput {
 public:
  truePresenceOutputImpl() = default;
  // Takes any implementation of the interface and copies the five values through its getters;
  // explicit, so that such a conversion has to be written out.
  explicit truePresenceOutputImpl(const truePresenceOutput& other);
  truePresenceOutputImpl(const truePresenceOutputImpl& other) = default;
  truePresenceOutputImpl& operator=(const truePresenceOutputImpl& other) = default;

  uint32_t getCounter() const override { return counter_; }
  uint32_t getPresenceState() const override { return presenceState_; }
  uint8_t getDirection() const override { return direction_; }
  float getDistance() const override { return distance_; }
  uint32_t getSignalQuality() const override { return signalQuality_; }
  void setCounter(uint32_t counter) override { counter_ = counter; }
  void setPresenceState(uint32_t state) override { presenceState_ = state; }
  void setDistance(float distance) override { distance_ = distance; }
  void setDirection(uint8_t direction) override { direction_ = direction; }
  void setSignalQuality(uint32_t quality) override { signalQuality_ = quality; }

  static uint32_t toPresenceState(hxaStates state);
  static truePresenceOutputImpl createMessageFromSleepOutput(const sleepOutput& source);
  static truePresenceOutputImpl testSendTruePresenceReport();
  // Overwrites this object, unlike the static builders above, which return a new report.
  void createInitPhaseMessage(uint32_t counter);

 private:
  // A new report reads as absence, stationary, at distance 0 and with signal quality 0.
  uint32_t counter_ = 0;
  uint32_t presenceState_ = 0;
  uint32_t signalQuality_ = 0;
  uint8_t direction_ = 0;
  float distance_ = 0.0f;
};
