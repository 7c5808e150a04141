#include "Nodes/DSP/ClusteringParameterHelper.h"

#include <cmath>

namespace Halvex::Corvane {
namespace {

constexpr FixedKey kMaxNumClustersKey{1019563164, "MaxNumClusters"};
constexpr FixedKey kVarRangeMinKey{2996374832, "VarRangeMin"};
constexpr FixedKey kVarRangeMaxKey{2827318714, "VarRangeMax"};
constexpr FixedKey kVarDopplerMinKey{3572423741, "VarDopplerMin"};
constexpr FixedKey kVarDopplerMaxKey{3738816835, "VarDopplerMax"};

}  // namespace

bool ClusteringParameterHelper::update(gsl::span<const uint8_t> bytes) {
  return ForEachAcceptedSection(bytes, kSemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    Find(section, kMaxNumClustersKey).TryGet(maxNumClusters);
    ParameterHelper::ReadScalar(Find(section, kVarRangeMinKey), varRangeMin);
    ParameterHelper::ReadScalar(Find(section, kVarRangeMaxKey), varRangeMax);
    ParameterHelper::ReadScalar(Find(section, kVarDopplerMinKey), varDopplerMin);
    ParameterHelper::ReadScalar(Find(section, kVarDopplerMaxKey), varDopplerMax);
  });
}

bool ClusteringParameterHelper::hasValidConfig() const {
  // A NaN passes.
  return !(varRangeMin < 0.0f) && !(varRangeMax < 0.0f) && !(varDopplerMin < 0.0f) && !(varDopplerMax < 0.0f);
}

RDMapInfo ClusteringParameterHelper::createRDMapInfo(unsigned pdIndex, const frameConfig& geometry,
                                                     const RangeDopplerConfig& config) const {
  RDMapInfo map;
  map.pdTypeIndex = pdIndex;
  map.rangeOffset = geometry.rangeOffset;
  map.binLength = geometry.binLength;
  map.carrierFrequency = config.freqRegion == kCustomFrequencyRegion ? config.customFrequency
                                                                     : TableAt(FrequencyRegions(), config.freqRegion);
  map.dopplerSpan = config.fps / static_cast<float>(static_cast<uint32_t>(config.fpsDecim));
  // NumFrames 0 wraps to the largest count, as an unsigned frame count does.
  map.coherentTime = static_cast<float>(static_cast<uint32_t>(config.numFrames) - 1u) / map.dopplerSpan;
  map.dopplerLength = static_cast<uint32_t>(config.fftSize);
  map.dopplerLengthLog2 = config.fftSize > 0 ? static_cast<uint32_t>(std::log2(static_cast<float>(config.fftSize))) : 0;
  map.rangeBinCount = static_cast<uint32_t>(geometry.numberOfBins);
  map.frameCounter = 0;
  map.setDecimationFactor(static_cast<unsigned>(geometry.decimationFactor));
  map.setPulseWidth(config.pulseWidth);
  map.setVarMinMax(varRangeMin, varRangeMax, varDopplerMin, varDopplerMax);
  return map;
}

}  // namespace Halvex::Corvane
