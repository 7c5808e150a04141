/*
 * Computes the averaging weights in two steps: one of three shapes is written into the window,
 * then all weights are divided by their sum. The shape functions take the length from the window
 * itself, so it has to be sized before they run.
 */
#include "Nodes/FrameRateDecimator/FrameRateWindow.h"

#include <cmath>

#include "Core/Errors.h"

namespace Halvex::Corvane {
namespace {

void FillTaperedCosine(FrameRateWindow& window, float taperPercent) {
  // Written to reject NaN as well.
  if (!(taperPercent >= 0.0f && taperPercent <= 100.0f)) {
    throw FlowConfigurationError("TaperPercent must lie between 0 and 100 in FrameRateDecimator");
  }
  const std::size_t length = window.size();
  const std::size_t half = length / 2;
  // The flat share is rounded to whole frames per half. At 100 percent no taper is left and the
  // weights are all equal.
  const auto flat = static_cast<std::size_t>(std::lround(static_cast<float>(half) * taperPercent / 100.0f));
  const std::size_t taper = half - flat;
  const float step = 6.2831855f / static_cast<float>(2 * taper + 1);
  for (std::size_t i = 0; i < length; ++i) {
    window[i] = 1.0f;
  }
  for (std::size_t i = 0; i < taper; ++i) {
    // Counting from i + 1 keeps the outermost weight above zero. Length 4 with 0 percent gives
    // about 0.35, 0.90, 0.90, 0.35 before normalising.
    window[i] = (1.0f - std::cos(static_cast<float>(i + 1) * step)) * 0.5f;
    window[length - 1 - i] = window[i];
  }
}

void FillGaussian(FrameRateWindow& window, float alpha) {
  const std::size_t length = window.size();
  // A single weight would make sigma 0 and the distance 0 / 0, which is NaN.
  if (length == 1) {
    window[0] = 1.0f;
    return;
  }
  // The end weights come out as exp(-alpha * alpha / 2) at any length: about 0.135 for alpha 2. An
  // alpha of 0 makes sigma infinite and the weights equal.
  const float sigma = static_cast<float>(length - 1) / (2.0f * alpha);
  const float centre = static_cast<float>(length - 1) * 0.5f;
  for (std::size_t n = 0; n < length; ++n) {
    const float distance = (static_cast<float>(n) - centre) / sigma;
    window[n] = std::exp(-0.5f * distance * distance);
  }
}

}  // namespace

void FillFrameRateWindow(FrameRateWindow& window, std::size_t length, uint8_t type, float taperPercent,
                         float gaussAlpha) {
  window.assign(length, 0.0f);
  switch (type) {
    case Rectangular:
      window.assign(length, 1.0f);
      break;
    case TaperedCosine:
      FillTaperedCosine(window, taperPercent);
      break;
    case Gaussian:
      FillGaussian(window, gaussAlpha);
      break;
    default:
      throw FlowConfigurationError("unknown windowtype for FrameRateDecimator");
  }
  float sum = 0.0f;
  for (const float weight : window) {
    sum += weight;
  }
  // With a sum of 1, a constant input keeps its level whatever the shape: four equal weights
  // become 0.25 each.
  for (float& weight : window) {
    weight /= sum;
  }
}

}  // namespace Halvex::Corvane
