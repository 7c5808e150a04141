/*
 * Reads the controller's five settings from each section the base class accepts under this
 * helper's category key.
 */
#include "Nodes/DSP/NoiseMapControllerHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kControllerFlagKey = 3583400877;
constexpr uint32_t kEnableFreezeKey = 1259889366;
constexpr uint32_t kControllerIntKey = 2568905079;
constexpr uint32_t kMaxRangeIntervalsKey = Fnv1a("MaxRangeIntervals");
constexpr uint32_t kControllerFloatKey = 2443984767;

}  // namespace

bool NoiseMapControllerHelper::update(gsl::span<const uint8_t> bytes) {
  // The members are written during the walk, section by section in list order, so they may have
  // changed even when the result is false because the last listed section was refused.
  return ForEachAcceptedSection(bytes, kSemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    ParameterHelper::ReadScalar(section[kControllerFlagKey], controllerFlag);
    ParameterHelper::ReadScalar(section[kEnableFreezeKey], enableFreeze);
    ParameterHelper::ReadScalar(section[kControllerIntKey], controllerInt);
    ParameterHelper::ReadScalar(section[kMaxRangeIntervalsKey], maxRangeIntervals);
    ParameterHelper::ReadScalar(section[kControllerFloatKey], controllerFloat);
  });
}

}  // namespace Halvex::Corvane
