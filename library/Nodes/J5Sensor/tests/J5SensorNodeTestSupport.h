/*
 * Lets tests build parameter buffers by key and look at the node's state directly. The keys are
 * plain numbers, so a changed name or hash in the node shows up as a failing test instead of
 * moving along with it. The value builder runs later, when a parameter set is finished, and
 * ExposedSensorNode changes nothing but access.
 */
#pragma once
// Test support for the sensor node: its parameter keys, a UInt8 parameter
// value, and a node under test that exposes what its parameters set.
#include <cstdint>
#include <string>
#include <vector>

#include "ChipInterface/J5Sensor/tests/J5SensorTestSupport.h"
#include "Core/Errors.h"
#include "Nodes/J5Sensor/J5SensorNode.h"
#include "Nodes/tests/NodeTestSupport.h"

namespace Halvex::Corvane::testing {

constexpr uint32_t kConfiguration = 442426457;
constexpr uint32_t kConfigurationPath = 2563227618;
constexpr uint32_t kConnection = 166350841;
constexpr uint32_t kInterface = 2097155536;
constexpr uint32_t kRunMode = 2893133585;
constexpr uint32_t kFrameRate = 1055618724;
constexpr uint32_t kFps = 11362760;
constexpr uint32_t kSensitivityLevel = 2696375154;
constexpr uint32_t kRange = 2247766307;

constexpr uint32_t kChipJ5 = 480405427;
constexpr uint32_t kDetector = 1890381167;
constexpr uint32_t kHumanPresenceSignal = 4195384942;
constexpr uint32_t kHumanPresenceArray = 2975019891;
constexpr uint32_t kNodeNameArray = 118236533;
constexpr uint32_t kBbiqInt16 = 2527219378;

inline ValueBuilder UInt8Value(std::vector<uint8_t> data) {
  // Captures the bytes by value, because the builder is called after the argument has gone.
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    // The vector has to be created before the table is started, since FlatBuffers does not allow
    // one object to be built inside another.
    const auto values = fbb.CreateVector(data);
    Serialization::VariantArrayBuilder value(fbb);
    value.add_type(Serialization::DataType::UInt8);
    value.add_uint8_data(values);
    return value.Finish();
  };
}

// Reads what the parameters set.
class ExposedSensorNode : public J5SensorNode {
 public:
  using J5SensorNode::J5SensorNode;
  using J5SensorNode::configuration_;
  using J5SensorNode::connection_;
  using J5SensorNode::frameRate_;
  using J5SensorNode::rangeCm_;
  using J5SensorNode::runMode_;
  using J5SensorNode::sensitivityLevel_;
};

}  // namespace Halvex::Corvane::testing
