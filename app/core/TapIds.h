#pragma once
// Ids of the tap nodes whose frames the program reads: the FNV-1a-32 hash of
// the node's name, or a fixed number.
#include <cstdint>

namespace Halvex::TapIds {

constexpr uint32_t J5Sensor = 1287930151;  // fixed id
constexpr uint32_t J5SensorByName = 3488702822;  // "J5Sensor", as an XML flow names it
constexpr uint32_t J5SensorLegacyA = 3562890082;
constexpr uint32_t J5SensorLegacyB = 602343424;
constexpr uint32_t Detector1D = 2090958842;
constexpr uint32_t NodeletDetector = 710239824;  // "NodeletWrapper_detector"
constexpr uint32_t NodeletDetectorOccupancy = 1989490622;  // "NodeletWrapper_detector_occupancy"
constexpr uint32_t AppLogicSimple = 3460667884;  // "AppLogicSimpleNode"
constexpr uint32_t NodeletAppLogicOccupancy = 3964428474;  // "NodeletWrapper_app_logic_occupancy"
constexpr uint32_t AppLogicCombiner = 3826028655;  // "appLogicCombinerNode"
constexpr uint32_t QuiralStateMachine = 2236118907;  // "QuiralStateMachineNode"
constexpr uint32_t RangeDopplerLeftFast = 738423221;
constexpr uint32_t RangeDopplerLeftSlow = 1827631848;
constexpr uint32_t RangeDopplerCenterFast = 590902493;
constexpr uint32_t RangeDopplerCenterSlow = 2708349936;
constexpr uint32_t RangeDopplerRightFast = 559610062;
constexpr uint32_t RangeDopplerRightSlow = 3171778231;

}  // namespace Halvex::TapIds
