/*
 * Holds the numbers by which nodes find each other's signals, arrays and parameters, so writer and
 * reader must be built with the same value. The shuffler, for instance, finds its float input
 * under kRadarJ5 and kBasebandFloat and writes its result under kRadarJ5 and kMinimalSamples. A
 * changed value still compiles, but lookups then miss data stored under the old one.
 */
#pragma once
// Signal, array, section and key ids of the Quiral nodes' frames and
// parameters. Several are fixed numbers rather than hashes of their names;
// the parameter ones are listed in Core/FixedParameterKeys.cpp too.
#include <cstdint>

namespace Halvex::Corvane::QuiralIds {

// Node types.
constexpr uint32_t kDecimatorType = 1462633071;
constexpr uint32_t kShufflerType = 2796828654;
constexpr uint32_t kDetectorType = 3816410508;
constexpr uint32_t kStateMachineType = 3791044579;

// Frames.
constexpr uint32_t kRadarJ5 = 1526011000;
constexpr uint32_t kRadarJ5Steady = 68920697;  // the J5 source's signal with steady timestamps
constexpr uint32_t kBasebandBytes = 221033371;
constexpr uint32_t kBasebandFloat = 2015020171;
constexpr uint32_t kMinimalSamples = 952409240;
constexpr uint32_t kFirmwarePresence = 3096547687;  // "quiral_presence"
constexpr uint32_t kDetectionSignal = 0xc54405ae;
// The state machine expects a second dimension of 9 and uses values 0 to 2, 5 and 6 of the first
// record.
constexpr uint32_t kDetections = 923055657;
constexpr uint32_t kDebugSignal = 0xc5c57ad4;
constexpr uint32_t kDebugInputIq = 0xe3197b54;
constexpr uint32_t kDebugCorrectedIq = 0x98a35dda;
constexpr uint32_t kDebugDcFreeIq = 0xbe11ef58;
constexpr uint32_t kDebugPower = 0x195bd6ff;
// Used under two signals: the state machine reads it from kDebugSignal and writes its last
// accepted copy under kStateDebugSignal.
constexpr uint32_t kDebugFirmware = 0x64797c37;
constexpr uint32_t kRangeDopplerSignal = 0xc48f65b2;
constexpr uint32_t kNodeName = 0x070c2575;
constexpr uint32_t kRangeDopplerPower = 0x1ad20433;
constexpr uint32_t kStateSignal = 1836390394;
constexpr uint32_t kStateArray = 0x1d612fb2;
constexpr uint32_t kStatesFloat = 0xe27aeb4b;
constexpr uint32_t kStateDebugSignal = 0x1d31ee0d;
constexpr uint32_t kStatesDebug = 0x1109461e;

// Frame state changes of the decimator.
constexpr uint32_t kDecimatorSection = 4289743817;
constexpr uint32_t kDecimationFactorKey = 1006700485;
constexpr uint32_t kRangeDecimFactorKey = 4202065583;
// The shuffler takes this from its inputs' state changes, both to scale the values and to decide
// which input feeds channel 0.
constexpr uint32_t kNumFramesToDecimateKey = 3641891646;
constexpr uint32_t kAdditionalDownscalingKey = 699342398;
// Read from the shuffler's own parameter section, not from a frame's state changes.
constexpr uint32_t kReverseNormalizationKey = 598615114;

// The presence-state node message.
constexpr uint32_t kPresenceStateUpdate = 0xc9cfb025;
constexpr uint32_t kPresenceStateSection = 0xc62e0f84;
constexpr uint32_t kCurrentStateKey = 0x74a4ae32;
constexpr uint32_t kSourceNodeKey = 0x0148f554;
constexpr uint32_t kMessageDecimationFactorKey = 0x3c0107c5;

// Detector parameters.
constexpr uint32_t kDcMapSection = 0xf934689d;
constexpr uint32_t kCoeffsKey = 0x80f1b093;
// Read by the state machine as well, as its initial countdown.
constexpr uint32_t kInitFramesKey = 0xaa3ded2a;
constexpr uint32_t kPnCorrectionSection = 0xb6a3e62b;
constexpr uint32_t kRefAmpKey = 0x35549ce4;
constexpr uint32_t kRefBinKey = 0xd7630cff;
constexpr uint32_t kSamplingSection = 0x468ecfb7;
constexpr uint32_t kSamplingPowerKey = 0xa4624984;
constexpr uint32_t kRangeDecimSection = 0x84949044;
constexpr uint32_t kFactorKey = 0x5c8ff3a6;
constexpr uint32_t kThresholdingSection = 0x2b6d4f30;
constexpr uint32_t kZoneStartKey = 0x398c7c20;
constexpr uint32_t kZoneBinsKey = 0xcc31baf0;
constexpr uint32_t kNBinsKey = 0x5ce4a11b;
constexpr uint32_t kNoPresenceMinorKey = 0x2ab93c15;
constexpr uint32_t kThresholdKeys[6] = {0x0c5e50ad, 0x084ac2a9, 0x4a4764fb, 0x4e32508f, 0x18e3790f, 0xf4cfb8ab};
constexpr uint32_t kRangeDopplerSection = 0x9862a132;
constexpr uint32_t kFftLengthKey = 0x974e0173;
constexpr uint32_t kIntegrationSamplesKey = 0x7c1f2b95;
constexpr uint32_t kFftWindowKey = 0xdc3e2350;
constexpr uint32_t kPowerMultiplierKey = 0xfe04fb8f;
constexpr uint32_t kDopplerWindowStartKey = 0xfbdb1eee;
constexpr uint32_t kDopplerWindowEndKey = 0x6c07d984;
constexpr uint32_t kBinScalingKey = 0x1dd00f9d;
constexpr uint32_t kWindowCoefficientKey = 0x6cb74e2b;
constexpr uint32_t kFixedPointKey = 0x33229978;
constexpr uint32_t kDetectorSection = 0x6723038f;
constexpr uint32_t kDetectorTypeKey = 0x1510b937;
constexpr uint32_t kWaitForFullBufferKey = 0x57f0f4b7;
constexpr uint32_t kSyncSection = 0x89a71bba;
constexpr uint32_t kUseInputStateKey = 0x362461dc;

// State-machine parameters.
constexpr uint32_t kStateMachineSection = 0xcca7faaf;
// M and N each hold one value per pair of states, row by row; the state machine takes them only
// together.
constexpr uint32_t kMKey = 0xc80bfd18;
constexpr uint32_t kNKey = 0xcb0c01d1;
constexpr uint32_t kRangeLowKey = 0x5008aff8;
constexpr uint32_t kRangeHighKey = 0x661c5a52;
constexpr uint32_t kMajorFirstKey = 0x711905ac;
constexpr uint32_t kTrackFilterKey = 0xc77f3c94;
constexpr uint32_t kUseDefaultDistanceKey = 0x7ee7b4b5;
constexpr uint32_t kDistanceHoldKey = 0x5d5ab319;
constexpr uint32_t kDistanceHoldThresholdKey = 0x1fc1a361;
constexpr uint32_t kDecimationSection = 0x4d72110c;
constexpr uint32_t kFactorPerStateKey = 0xa260314c;
constexpr uint32_t kRangeSection = 0xb503f2b6;
// Whole centimetres, converted to metres by the state machine; the bin length is in centimetres
// too but may be fractional.
constexpr uint32_t kRangeOffsetKey = 0xc861a815;
constexpr uint32_t kRangeBinLengthKey = 0x1405fd1f;

}  // namespace Halvex::Corvane::QuiralIds
