/*
 * Collects the frame rate decimator's settings from the parameter sections that the base class
 * accepts for the helper's category, and tells whether they are complete enough to use.
 */
#include "Nodes/FrameRateDecimator/FPSDecimHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kUseOutputCounterKey = 0x9eebfea2;
constexpr uint32_t kFPSDecimFactorKey = 0xf3561825;
constexpr uint32_t kWindowTypeKey = 0x11e9e935;
constexpr uint32_t kNumFramesToDecimateKey = 0xd912db3e;
constexpr uint32_t kTaperPercentKey = 0xc956bcc8;
constexpr uint32_t kGaussAlphaKey = 0x354d4a57;

}  // namespace

bool FPSDecimHelper::update(gsl::span<const uint8_t> bytes) {
  return ForEachAcceptedSection(bytes, kCategorySemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    // Each field is read on its own, so a message carrying only some keys changes only those and
    // leaves the rest as they were.
    ParameterHelper::ReadScalar(section[kUseOutputCounterKey], useOutputCounter);
    ParameterHelper::ReadScalar(section[kFPSDecimFactorKey], fpsDecimFactor);
    ParameterHelper::ReadScalar(section[kWindowTypeKey], windowType);
    ParameterHelper::ReadScalar(section[kNumFramesToDecimateKey], framesToDecimate);
    ParameterHelper::ReadScalar(section[kTaperPercentKey], taperPercent);
    ParameterHelper::ReadScalar(section[kGaussAlphaKey], gaussAlpha);
  });
}

bool FPSDecimHelper::hasValidConfig() const {
  // Zero is the default of both numbers and stands for not set. Only zero is ruled out here: a
  // window length of -1 passes and is refused later, when the node builds its window.
  return HasKnownSemantic() && fpsDecimFactor != 0 && framesToDecimate != 0;
}

}  // namespace Halvex::Corvane
