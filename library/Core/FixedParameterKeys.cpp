/*
 * Maps a fixed key number to the name hashes under which the same entry may also be stored, so a
 * lookup that misses by number can retry by name. One hand-kept table is the single source; the
 * compiler hashes its names and sorts the result into a second array, which NameKeysOfFixedKey
 * searches in logarithmic time. Both arrays hold the same entries in different orders: the pointer
 * pair exposes the table as written, the lookup sees the sorted pairs. Both are constants, so no
 * call order or locking applies.
 */
#include "Core/FixedParameterKeys.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "Core/Hash.h"

namespace Halvex::Corvane {
namespace {

// Row order carries no meaning for the lookup, and a number may repeat: 0xc956bcc8 stands beside
// both TaperPercent and FFTwinTaperPercent. Changing a number changes the key the lookup accepts.
// Changing a spelling changes the hash, so entries stored under the old name would no longer be
// matched. Hexadecimal and decimal literals can mix because only the value is compared.
constexpr FixedParameterKey kFixedKeys[] = {
    // Frame I/O and utility nodes.
    {0xcacf1d3e, "SyncNumerator"},
    {0xe7890f37, "SyncDenominator"},
    {0x514647ca, "AsyncBlockSize"},
    {0x87e18cfe, "AsyncBlockCount"},
    {0xf64301fc, "ApplyFrameConfig"},
    {0x5f139013, "FailOnFrameDrop"},
    {0x9eebfea2, "UseOutputCounter"},
    {0xc956bcc8, "TaperPercent"},
    {0x354d4a57, "GaussAlpha"},
    {0x1b00dd87, "CategorySemantic"},
    {0x3e81bc1e, "LogRepairs"},
    {0xace66853, "Output_shift_bits"},
    {0x0f62a533, "ScaleDivisor"},
    {0x19c02cce, "OverwriteTimestamp"},
    {0xce3923a1, "SendHWM"},
    {0xe81fe294, "ReceiveHWM"},
    {0x2afca529, "RemoteBuildUpCommand"},
    {0xd50d1cdc, "RemoteTearDownCommand"},
    // Range-Doppler, detection and tracking parameter helpers ("ChipJ5" is a section).
    {480405427, "ChipJ5"},
    {119246322, "RDSemantic"},
    {3247439718, "NumFrames"},
    {2644684297, "FrameStep"},
    {1873424132, "ExtraFrames"},
    {267609822, "ClusteringSemantic"},
    {2996374832, "VarRangeMin"},
    {2827318714, "VarRangeMax"},
    {3572423741, "VarDopplerMin"},
    {3738816835, "VarDopplerMax"},
    {4094870977, "ThresholdSemantic"},
    {1409029589, "dBVec"},
    {1501760625, "NoiseMapCtrlSemantic"},
    {3583400877, "NoiseMapCtrlFlag"},
    {1259889366, "EnableNoiseMapFreeze"},
    {2568905079, "NoiseMapCtrlInt"},
    {2443984767, "NoiseMapCtrlFloat"},
    // Radar DSP nodes.
    {0xcaa1c3c6, "IIRCoeff"},
    {0xfa745883, "IIRRampLength"},
    {0xdfdf7598, "NumTxChannels"},
    {0xd0b9cf2c, "BinsToCombine"},
    {0xc956bcc8, "FFTwinTaperPercent"},
    {0x0d5e1eaf, "OutputPower"},
    {0x2046fa7c, "PreInitDuration"},
    {0x143becfc, "PreInitScale"},
    {0x7e366b5d, "NoiseFloorInit"},
    {0x3f90b49c, "NoiseFloorSaturationMin"},
    {0xb24d8ef6, "NoiseFloorSaturationMax"},
    {0x3672e75c, "NoiseMapSaturationMin"},
    {0x29ff73b6, "NoiseMapSaturationMax"},
    {0xfad92c35, "NoiseMapStepMin"},
    {0x5cf8cabe, "NoiseMapStepMax"},
    {0x31b30c81, "NoiseFloorStepMin"},
    {0x9e63f052, "NoiseFloorStepMax"},
    {0xd2be7314, "NoiseMapSmoothingStart"},
    {0x7410fd2c, "NoiseMapSmoothingEnd"},
    {0x07e1c7b6, "NoiseMapSmoothingRamp"},
    {0x8ef63114, "NoiseFloorSmoothingStart"},
    {0x0049072c, "NoiseFloorSmoothingEnd"},
    {0xb0d111b6, "NoiseFloorSmoothingRamp"},
    {0xf9162893, "NoiseFloorDopplerRange"},
    {0x34318872, "NoiseMapDopplerIntervals"},
    {0x4dc5ea8e, "FrozenDopplerIntervals"},
    {0xbc88e113, "SkipFrozenRangeBins"},
    // J5 source node.
    {2713881152, "QueueTimeoutMs"},
    {1466404929, "SteadyTimestamps"},
    // Quiral detector and state-machine nodes.
    {0xf934689d, "DCMap"},
    {0x468ecfb7, "Sampling"},
    {0xa4624984, "SamplingPower"},
    {0x398c7c20, "DetectionZoneStart"},
    {0xcc31baf0, "DetectionZoneBins"},
    {0xf4cfb8ab, "ThresholdsState4Major"},
    {0x18e3790f, "ThresholdsState4Minor"},
    {0x4e32508f, "ThresholdsState3Major"},
    {0x4a4764fb, "ThresholdsState3Minor"},
    {0x084ac2a9, "ThresholdsState2Major"},
    {0x0c5e50ad, "ThresholdsState2Minor"},
    {0xfe04fb8f, "PowerMultiplier"},
    {0xa4b91d8a, "fft_scale"},
    {0xfbdb1eee, "DopplerWindowStart"},
    {0x6c07d984, "DopplerWindowEnd"},
    {0x369707ad, "InterpolateScale"},
    {0xadaae049, "FreqBandLow"},
    {0x43a57d51, "FreqBandHigh"},
    {0x8f72923c, "PowerScale"},
    {0xb2d50302, "PowerOffset"},
    {0x47ca7785, "PowerLimit"},
    {0x1dd00f9d, "BinScaling"},
    {0x6cb74e2b, "WindowCoefficient"},
    {0x33229978, "FixedPoint"},
    {0x57f0f4b7, "WaitForFullBuffer"},
    {0xc62e0f84, "PresenceStateMessage"},
    {0x74a4ae32, "CurrentState"},
    {0x362461dc, "UseInputState"},
    {0x5008aff8, "RangeLow"},
    {0x661c5a52, "RangeHigh"},
    {0x711905ac, "MajorFirst"},
    {0x7ee7b4b5, "UseDefaultDistance"},
    {0x5d5ab319, "DistanceHold"},
    {0x1fc1a361, "DistanceHoldThreshold"},
    {0x4d72110c, "Decimation"},
    {0xa260314c, "FactorPerState"},
    {0xb503f2b6, "Range"},
    {0xaa3ded2a, "InitFrames"},
    {0x0148f554, "SourceNode"},
    // Detection nodes.
    {0x5f335449, "SkipFrames"},
    {0x9f20a411, "UseMofN"},
    {0x2384d077, "Thresholds"},
    {0xa0967ed8, "ThresholdRanges"},
    // The presence logic writes the transient blockout flag as "TriggerState".
    {3254099476, "TransientBlockOutFlag"},
    // Snappy tracker: presence detector, crude tracks and presence range.
    {0x9b5d8b68, "PresenceDetector"},
    {0x0fea2a3d, "Mode"},
    {0x1ddff8b0, "ThresholdOffset"},
    {0x6b8af7e3, "MinRadialSpeed"},
    {0x960b3ecc, "EnableRangeSmoothing"},
    {0xdd06770e, "RangeSmoothingRamp"},
    {0x7eaedcb1, "SlowM"},
    {0x442f5884, "SlowN"},
    {0x7daedb1e, "FastM"},
    {0x452f5a17, "FastN"},
    {0xbfdfd3de, "StateTableFromAbsent"},
    {0x94141000, "StateTableFromPresent"},
    {0x053a0cfd, "CrudeTrack"},
    {0xdb39bb87, "AssociationGates"},
    {0xd0a1be04, "MaxAssociationsPerDetection"},
    {0x4c9fe983, "CrudeM"},
    {0x3064ebd0, "CrudeN"},
    {0x31f61581, "DopplerWrap"},
    {0x7efb7473, "PresenceRange"},
    // Machine-learning nodes and the state-machine override.
    {0xf95a4458, "OutputArraySemanticLowPower"},
    {0x93c1790e, "OutputArraySemanticHighPower"},
    {0x2a983ac0, "PublishClassificationEnabled"},
    {0xd079a56e, "OverrideClasses"},
    {0x9446a94b, "ClassLimits"},
    {0x1f4489b4, "StateSignalSemantic"},
    {0x422ff94e, "StateArraySemantic"},
    {0x7e492f33, "ClassSignalSemantic"},
    {0x21f63fdd, "ClassArraySemantic"},
    {0x7b220fe2, "OverrideSignalSemantic"},
    {0x355946fc, "OverrideArraySemantic"},
    {0xc46494b4, "OverrideStateMessage"},
    {627600042, "OverrideState"},
    {0x7cb8f834, "MLClassificationMessage"},
    // J9 host source: node parameters and the "ChipJ9" state changes.
    {0x165246da, "FirmwareFile"},
    {0x881be873, "UserMetadataFile"},
    {0x1da26946, "ChipJ9"},
    {0x00c84973, "FwVersion"},
    // J9 downconverter.
    {0x3a220920, "UseIQPhaseBalanceCompensation"},
    {0x0654ed6b, "IQPhaseBalanceDelay"},
    {0x314d3e94, "FIRCoefficients"},
    // J9 frame utilities.
    {0x388b6837, "TxChannel"},
};
constexpr std::size_t kKeyCount = std::size(kFixedKeys);

// Sorted by fixed key for a binary search on every lookup that misses.
constexpr std::array<FixedKeyName, kKeyCount> SortedPairs() {
  // Value-initialised because a constexpr function before C++20 may not leave a local
  // uninitialised.
  std::array<FixedKeyName, kKeyCount> pairs{};
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    pairs[i] = {kFixedKeys[i].fixed, Fnv1a(kFixedKeys[i].name)};
    // Insertion sort: the new pair moves left while its left neighbour is larger. The third row,
    // 0x514647ca, passes 0xe7890f37 and then 0xcacf1d3e to reach index 0. The strict comparison
    // stops at an equal key, so duplicates end up adjacent and in table order. The quadratic cost
    // falls on the compiler and not on a running flow.
    for (std::size_t j = i; j > 0 && pairs[j - 1].fixed > pairs[j].fixed; --j) {
      // Swapped by hand since std::swap is constexpr only from C++20.
      const FixedKeyName swapped = pairs[j - 1];
      pairs[j - 1] = pairs[j];
      pairs[j] = swapped;
    }
  }
  return pairs;
}

// Being constexpr forces the hashing and sorting to happen during compilation, so the array is
// ready even for lookups made from static initialisers. Fnv1a must therefore stay usable in
// constant expressions.
constexpr auto kPairs = SortedPairs();

}  // namespace

// Together with the end pointer this gives a half-open range over the unsorted table; both point
// to static storage and stay valid for the whole program.
const FixedParameterKey* FixedParameterKeysBegin() { return std::begin(kFixedKeys); }
const FixedParameterKey* FixedParameterKeysEnd() { return std::end(kFixedKeys); }

gsl::span<const FixedKeyName> NameKeysOfFixedKey(uint32_t key) {
  // The comparator looks at the fixed number only, so the zero in the probe is a filler. A number
  // listed once gives a range of one pair; 0xc956bcc8 gives two, with the hash of TaperPercent
  // first. A number not in the table gives two equal iterators.
  const auto range = std::equal_range(kPairs.begin(), kPairs.end(), FixedKeyName{key, 0},
                                      [](const FixedKeyName& a, const FixedKeyName& b) { return a.fixed < b.fixed; });
  // Points into kPairs, so the caller owns nothing; equal iterators become a span of size zero.
  return {range.first, static_cast<std::size_t>(range.second - range.first)};
}

}  // namespace Halvex::Corvane
