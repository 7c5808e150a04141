#include "Nodes/DSP/NoiseMapControllerHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr FixedKey kControllerFlagKey{3583400877, "NoiseMapCtrlFlag"};
constexpr FixedKey kEnableFreezeKey{1259889366, "EnableNoiseMapFreeze"};
constexpr FixedKey kControllerIntKey{2568905079, "NoiseMapCtrlInt"};
constexpr FixedKey kMaxRangeIntervalsKey{2015852096, "MaxRangeIntervals"};
constexpr FixedKey kControllerFloatKey{2443984767, "NoiseMapCtrlFloat"};

}  // namespace

bool NoiseMapControllerHelper::update(gsl::span<const uint8_t> bytes) {
  return ForEachAcceptedSection(bytes, kSemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    ParameterHelper::ReadScalar(Find(section, kControllerFlagKey), controllerFlag);
    ParameterHelper::ReadScalar(Find(section, kEnableFreezeKey), enableFreeze);
    ParameterHelper::ReadScalar(Find(section, kControllerIntKey), controllerInt);
    ParameterHelper::ReadScalar(Find(section, kMaxRangeIntervalsKey), maxRangeIntervals);
    ParameterHelper::ReadScalar(Find(section, kControllerFloatKey), controllerFloat);
  });
}

}  // namespace Halvex::Corvane
