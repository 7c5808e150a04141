#pragma once
// Node types, frame semantics, message ids and parameter keys of the
// machine-learning nodes and the state-machine override. Keys that are fixed
// numbers rather than hashes of their names are listed in
// Core/FixedParameterKeys.cpp too.
#include <cstdint>

#include "Core/Hash.h"

namespace Halvex::Corvane::MLIds {

// Node types.
constexpr uint32_t kPreProcType = 0x7b7725bd;
constexpr uint32_t kScalerType = 0x0133fc08;
constexpr uint32_t kOnnxType = 0x087520ae;
constexpr uint32_t kClassifierType = 0x08ff7c89;
constexpr uint32_t kOverrideType = 0xe1514b3f;

// Keys shared by several nodes.
constexpr uint32_t kInputSignalSemanticKey = Fnv1a("InputSignalSemantic");
constexpr uint32_t kInputArraySemanticKey = Fnv1a("InputArraySemantic");
constexpr uint32_t kOutputSignalSemanticKey = Fnv1a("OutputSignalSemantic");

// Pre-processing.
constexpr uint32_t kRangeDecimFactorKey = Fnv1a("RangeDecimFactor");
constexpr uint32_t kRangeIntervalKey = Fnv1a("RangeInterval");
constexpr uint32_t kLowPowerArrayKey = 0xf95a4458;   // "OutputArraySemanticLowPower"
constexpr uint32_t kHighPowerArrayKey = 0x93c1790e;  // "OutputArraySemanticHighPower"
constexpr uint32_t kPreProcessModeKey = Fnv1a("PreProcessMode");

// Standard scaler.
constexpr uint32_t kMeanKey = Fnv1a("Mean");
constexpr uint32_t kStandardDeviationKey = Fnv1a("StandardDeviation");

// Classifier: its frame, its message and its keys.
constexpr uint32_t kClassifierSignal = 1545530985;
constexpr uint32_t kClassifierArray = 0xef39aa23;
constexpr uint32_t kClassificationSection = 0x7cb8f834;  // "MLClassificationMessage"
constexpr uint32_t kClassificationKey = Fnv1a("MLClassification");
constexpr uint32_t kWarmupCountKey = Fnv1a("WarmupCount");
constexpr uint32_t kPublishClassificationKey = Fnv1a("PublishClassification");
constexpr uint32_t kPublishClassificationEnabledKey = 0x2a983ac0;
constexpr char kThresholdsName[] = "ClassificationThresholds";

// ONNX inference.
constexpr uint32_t kPathKey = Fnv1a("Path");
constexpr uint32_t kInputSignalSemanticsKey = Fnv1a("InputSignalSemantics");
constexpr uint32_t kInputArraySemanticsKey = Fnv1a("InputArraySemantics");
constexpr uint32_t kOutputArraySemanticsKey = Fnv1a("OutputArraySemantics");
constexpr uint32_t kIntraOpNumThreadsKey = Fnv1a("IntraOpNumThreads");
constexpr uint32_t kInterOpNumThreadsKey = Fnv1a("InterOpNumThreads");

// State-machine override: its keys and message.
constexpr uint32_t kOverrideClassesKey = 0xd079a56e;
constexpr uint32_t kClassLimitsKey = 0x9446a94b;
constexpr uint32_t kStateSignalKey = 0x1f4489b4;
constexpr uint32_t kStateArrayKey = 0x422ff94e;
constexpr uint32_t kClassSignalKey = 0x7e492f33;
constexpr uint32_t kClassArrayKey = 0x21f63fdd;
constexpr uint32_t kOverrideSignalKey = 0x7b220fe2;
constexpr uint32_t kOverrideArrayKey = 0x355946fc;
constexpr uint32_t kOverrideStateUpdate = 0xd0deaa09;
constexpr uint32_t kOverrideStateSection = 0xc46494b4;
constexpr uint32_t kOverrideStateKey = 627600042;

}  // namespace Halvex::Corvane::MLIds
