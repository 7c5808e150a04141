/*
 * Converts range geometry between a plain struct and the nested parameter set that travels in a
 * frame's state changes. Reading is lenient and fills gaps with defaults, while the separate check
 * is strict and throws. A node that allocates from the values therefore reads first and checks
 * second. Writing builds the parameter set in a builder of its own and then nests the finished
 * bytes in the frame's builder.
 */
#include "Core/FrameConfig.h"

#include <cmath>
#include <vector>

#include "Core/Errors.h"

#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

using Serialization::Parameter;

frameConfig ReadFrameConfig(const Serialization::ParameterSet* stateChanges) {
  frameConfig config;
  if (stateChanges == nullptr) {
    return config;
  }
  const ParameterHelper::SectionRef section(Serialization::FindSection(stateChanges, kDetectionZoneSection));
  // Entries that are missing, of another type or empty keep their defaults.
  config.numberOfBins = static_cast<int32_t>(
      ParameterHelper::GetScalar<uint32_t>(section[kNumberOfBinsKey]).value_or(config.numberOfBins));
  ParameterHelper::ReadScalar(section[kRangeOffsetKey], config.rangeOffset);
  ParameterHelper::ReadScalar(section[kBinLengthKey], config.binLength);
  // The cast can turn a huge stored value negative, 4294967295 into -1 for example;
  // CheckFrameConfig refuses that through its lower bound.
  config.decimationFactor = static_cast<int32_t>(
      ParameterHelper::GetScalar<uint32_t>(section[kDecimationFactorKey]).value_or(config.decimationFactor));
  // Set even when none of the four entries was found, so a valid config can still have 0 bins.
  config.valid = true;
  return config;
}

void CheckFrameConfig(const frameConfig& config, const std::string& node) {
  // The default of 0 bins fails here, so a geometry whose bin count was never given is refused;
  // 65535 passes and 65536 does not.
  if (config.numberOfBins < 1 || config.numberOfBins > kMaxFrameRangeBins) {
    throw FlowProcessError(node + ": frame configuration must hold 1 to " + std::to_string(kMaxFrameRangeBins) +
                           " range bins, not " + std::to_string(config.numberOfBins));
  }
  if (config.decimationFactor < 1 || config.decimationFactor > kMaxFrameDecimationFactor) {
    throw FlowProcessError(node + ": frame configuration must hold a decimation factor of 1 to " +
                           std::to_string(kMaxFrameDecimationFactor) + ", not " +
                           std::to_string(config.decimationFactor));
  }
  // NaN compares false with everything, so a range test like those above would let it through.
  if (!std::isfinite(config.rangeOffset) || !std::isfinite(config.binLength)) {
    throw FlowProcessError(node + ": frame configuration must hold a finite range offset and bin length");
  }
}

flatbuffers::Offset<flatbuffers::Vector<uint8_t>> createStateChanges(flatbuffers::FlatBufferBuilder& fbb,
                                                                     const frameConfig& config) {
  // Built apart and copied in, so the nested buffer is complete and aligned
  // before the outer frame goes on.
  flatbuffers::FlatBufferBuilder nested;
  // FlatBuffers cannot start a table while another is open. Each scalar is an argument of its
  // keyed table and is thus finished before that table begins.
  std::vector<flatbuffers::Offset<Parameter>> parameters{
      Serialization::CreateKeyedTable<Parameter>(
          nested, kNumberOfBinsKey,
          Serialization::CreateUInt32Scalar(nested, static_cast<uint32_t>(config.numberOfBins))),
      Serialization::CreateKeyedTable<Parameter>(nested, kRangeOffsetKey,
                                                 Serialization::CreateFloatScalar(nested, config.rangeOffset)),
      Serialization::CreateKeyedTable<Parameter>(nested, kBinLengthKey,
                                                 Serialization::CreateFloatScalar(nested, config.binLength)),
      Serialization::CreateKeyedTable<Parameter>(
          nested, kDecimationFactorKey,
          Serialization::CreateUInt32Scalar(nested, static_cast<uint32_t>(config.decimationFactor))),
  };
  const auto section = Serialization::CreateParameterSectionDirect(nested, kDetectionZoneSection, &parameters);
  std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sections{section};
  const auto set = Serialization::CreateParameterSetDirect(nested, &sections, 0);
  // The size prefix is part of the nested format, so the prefixed form of Finish is needed here.
  nested.FinishSizePrefixed(set);
  // The minimum alignment goes along because the nested bytes are read in place and must sit in
  // the outer buffer as aligned as they were here.
  return NestStateChanges(fbb, {nested.GetBufferPointer(), nested.GetSize()}, nested.GetBufferMinAlignment());
}

}  // namespace Halvex::Corvane
