/*
 * Reads the cluster limits from serialized parameter sections and combines them with frame
 * geometry and range-Doppler settings into the RDMapInfo that the clustering works on.
 * createRDMapInfo copies the variance limits as they stand, so update and hasValidConfig belong
 * before it.
 */
#include "Nodes/DSP/ClusteringParameterHelper.h"

#include <cmath>

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kMaxNumClustersKey = Fnv1a("MaxNumClusters");
constexpr uint32_t kVarRangeMinKey = 2996374832;
constexpr uint32_t kVarRangeMaxKey = 2827318714;
constexpr uint32_t kVarDopplerMinKey = 3572423741;
constexpr uint32_t kVarDopplerMaxKey = 3738816835;

}  // namespace

bool ClusteringParameterHelper::update(gsl::span<const uint8_t> bytes) {
  return ForEachAcceptedSection(bytes, kSemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    section[kMaxNumClustersKey].TryGet(maxNumClusters);
    ParameterHelper::ReadScalar(section[kVarRangeMinKey], varRangeMin);
    ParameterHelper::ReadScalar(section[kVarRangeMaxKey], varRangeMax);
    ParameterHelper::ReadScalar(section[kVarDopplerMinKey], varDopplerMin);
    ParameterHelper::ReadScalar(section[kVarDopplerMaxKey], varDopplerMax);
  });
}

// Zero limits pass as well, and maxNumClusters is not examined.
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
  // A custom region takes its carrier from the settings, any other value is an index into the
  // table. This carrier later scales Doppler to speed in clusteringDetection.
  map.carrierFrequency = config.freqRegion == kCustomFrequencyRegion ? config.customFrequency
                                                                     : TableAt(FrequencyRegions(), config.freqRegion);
  // Frame rate after decimation: 2000 fps with a factor of 4 spans 500 Hz. It has to be set before
  // the coherent time, which divides by it: 129 frames then last 128 / 500 = 0.256 s.
  map.dopplerSpan = config.fps / static_cast<float>(static_cast<uint32_t>(config.fpsDecim));
  // NumFrames 0 wraps to the largest count, as an unsigned frame count does.
  map.coherentTime = static_cast<float>(static_cast<uint32_t>(config.numFrames) - 1u) / map.dopplerSpan;
  map.dopplerLength = static_cast<uint32_t>(config.fftSize);
  // The guard avoids casting the minus infinity of log2(0). 128 gives 7.
  map.dopplerLengthLog2 = config.fftSize > 0 ? static_cast<uint32_t>(std::log2(static_cast<float>(config.fftSize))) : 0;
  map.rangeBinCount = static_cast<uint32_t>(geometry.numberOfBins);
  map.frameCounter = 0;
  map.setDecimationFactor(static_cast<unsigned>(geometry.decimationFactor));
  map.setPulseWidth(config.pulseWidth);
  map.setVarMinMax(varRangeMin, varRangeMax, varDopplerMin, varDopplerMax);
  return map;
}

}  // namespace Halvex::Corvane
