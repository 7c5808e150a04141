/*
 * Gathers the settings of one range-Doppler map from parameter buffers into member fields, then
 * hands them out as plain config structs. Fields persist between update calls, so a configuration
 * can build up over several buffers; hasValidConfig tells when it is complete enough for rdConfig
 * or chipConfig to be used.
 */
#include "Nodes/DSP/RangeDopplerHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kChipSection = 480405427;
constexpr uint32_t kFPSKey = Fnv1a("FPS");
constexpr uint32_t kEURegionKey = Fnv1a("EURegion");
constexpr uint32_t kPulseWidthKey = Fnv1a("PulseWidth");
constexpr uint32_t kUseCustomFrequencyKey = Fnv1a("UseCustomFrequency");
constexpr uint32_t kCustomFrequencyKey = Fnv1a("CustomFrequency");

constexpr uint32_t kFPSDecimKey = Fnv1a("FPSDecim");
constexpr uint32_t kNumFramesKey = 3247439718;
constexpr uint32_t kFrameStepKey = 2644684297;
constexpr uint32_t kExtraFramesKey = 1873424132;
constexpr uint32_t kFFTSizeKey = Fnv1a("FFTSize");

}  // namespace

bool RangeDopplerHelper::update(gsl::span<const uint8_t> bytes) {
  // The chip section is read whatever the node's section list holds.
  const auto chip = ParameterHelper::FindSection(bytes, kChipSection);
  ParameterHelper::ReadScalar(chip[kFPSKey], fps);
  ParameterHelper::ReadScalar(chip[kEURegionKey], euRegion);
  ParameterHelper::ReadScalar(chip[kPulseWidthKey], pulseWidth);
  ParameterHelper::ReadScalar(chip[kUseCustomFrequencyKey], useCustomFrequency);
  ParameterHelper::ReadScalar(chip[kCustomFrequencyKey], customFrequency);

  // The return value comes from this walk alone, so the chip fields above can change even when
  // update returns false.
  const bool accepted = ForEachAcceptedSection(bytes, kSemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    ParameterHelper::ReadScalar(section[kFPSDecimKey], fpsDecim);
    ParameterHelper::ReadScalar(section[kNumFramesKey], numFrames);
    ParameterHelper::ReadScalar(section[kFrameStepKey], frameStep);
    ParameterHelper::ReadScalar(section[kExtraFramesKey], extraFrames);
    ParameterHelper::ReadScalar(section[kFFTSizeKey], fftSize);
  });
  parameterBuffer = {};
  return accepted;
}

bool RangeDopplerHelper::hasValidConfig() const {
  if (!HasKnownSemantic()) {
    return false;
  }
  // A NaN counts as set.
  if (fps == 0.0f || pulseWidth == 0.0f || fpsDecim == 0 || numFrames == 0 || frameStep == 0 || extraFrames < 0) {
    // extraFrames starts at -1, so it has to be supplied before the configuration counts as valid,
    // while an explicit 0 is accepted.
    return false;
  }
  return fftSize != 0;
}

int32_t RangeDopplerHelper::findFreqRegion() const {
  // The custom flag overrides euRegion. Its code, 10, has no entry in FrequencyRegions, so the
  // carrier must then come from customFrequency.
  if (useCustomFrequency) {
    return kCustomFrequencyRegion;
  }
  return euRegion ? 3 : 4;
}

RangeDopplerConfig RangeDopplerHelper::rdConfig() const {
  // Positional initialisation: the order must follow the struct's fields, since swapping two of
  // the int32_t values would still compile.
  return {fps, pulseWidth, findFreqRegion(), customFrequency, categorySemantic, numFrames, fpsDecim, frameStep,
          fftSize, extraFrames};
}

RDChipConfig RangeDopplerHelper::chipConfig() const { return {fps, pulseWidth, findFreqRegion(), customFrequency}; }

}  // namespace Halvex::Corvane
