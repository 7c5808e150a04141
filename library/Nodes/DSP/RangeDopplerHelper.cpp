#include "Nodes/DSP/RangeDopplerHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr FixedKey kChipSection{480405427, "ChipJ5"};
constexpr uint32_t kFPSKey = Fnv1a("FPS");
constexpr FixedKey kEURegionKey{637535079, "EURegion"};
constexpr FixedKey kPulseWidthKey{4267169530, "PulseWidth"};
constexpr FixedKey kUseCustomFrequencyKey{1037724823, "UseCustomFrequency"};
constexpr FixedKey kCustomFrequencyKey{2961500224, "CustomFrequency"};

constexpr FixedKey kFPSDecimKey{233638754, "FPSDecim"};
constexpr FixedKey kNumFramesKey{3247439718, "NumFrames"};
constexpr FixedKey kFrameStepKey{2644684297, "FrameStep"};
constexpr FixedKey kExtraFramesKey{1873424132, "ExtraFrames"};
constexpr FixedKey kFFTSizeKey{3525455930, "FFTSize"};

}  // namespace

bool RangeDopplerHelper::update(gsl::span<const uint8_t> bytes) {
  // The chip section is read whatever the node's section list holds.
  const auto chip = FindSection(bytes, kChipSection);
  ParameterHelper::ReadScalar(chip[kFPSKey], fps);
  ParameterHelper::ReadScalar(Find(chip, kEURegionKey), euRegion);
  ParameterHelper::ReadScalar(Find(chip, kPulseWidthKey), pulseWidth);
  ParameterHelper::ReadScalar(Find(chip, kUseCustomFrequencyKey), useCustomFrequency);
  ParameterHelper::ReadScalar(Find(chip, kCustomFrequencyKey), customFrequency);

  const bool accepted = ForEachAcceptedSection(bytes, kSemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    ParameterHelper::ReadScalar(Find(section, kFPSDecimKey), fpsDecim);
    ParameterHelper::ReadScalar(Find(section, kNumFramesKey), numFrames);
    ParameterHelper::ReadScalar(Find(section, kFrameStepKey), frameStep);
    ParameterHelper::ReadScalar(Find(section, kExtraFramesKey), extraFrames);
    ParameterHelper::ReadScalar(Find(section, kFFTSizeKey), fftSize);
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
    return false;
  }
  return fftSize != 0;
}

int32_t RangeDopplerHelper::findFreqRegion() const {
  if (useCustomFrequency) {
    return kCustomFrequencyRegion;
  }
  return euRegion ? 3 : 4;
}

RangeDopplerConfig RangeDopplerHelper::rdConfig() const {
  return {fps, pulseWidth, findFreqRegion(), customFrequency, categorySemantic, numFrames, fpsDecim, frameStep,
          fftSize, extraFrames};
}

RDChipConfig RangeDopplerHelper::chipConfig() const { return {fps, pulseWidth, findFreqRegion(), customFrequency}; }

}  // namespace Halvex::Corvane
