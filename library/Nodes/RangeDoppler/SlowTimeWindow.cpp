/*
 * Builds the unscaled weights for a slow-time block, starting from all ones and overwriting only
 * the parts that the chosen type shapes.
 */
#include "Nodes/RangeDoppler/SlowTimeWindow.h"

#include <cmath>
#include <stdexcept>

#include "Core/Errors.h"

namespace Halvex::Algorithms {
namespace {

constexpr float kTwoPi = 6.2831855f;

// 0.5 (1 - cos(2 pi (j + 1) / (span + 1))) for j < count.
void HannRise(std::vector<float>& window, std::size_t count, std::size_t span) {
  // Counting from j + 1 avoids zero end weights: length 3 gives 0.5, 1, 0.5, and length 1 gives 1.
  for (std::size_t j = 0; j < count; ++j) {
    window[j] = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(j + 1) / static_cast<float>(span + 1)));
  }
}

}  // namespace

void BuildSlowTimeWindow(std::vector<float>& window, std::size_t length, int32_t type, float taperPercent) {
  window.assign(length, 1.0f);
  switch (type) {
    case FFT_WINDOW_RECTANGULAR:
      return;
    case FFT_WINDOW_HANN:
      HannRise(window, length, length);
      return;
    case FFT_WINDOW_TAPERED_HANN: {
      // Written as a negated range test so that NaN is refused as well.
      if (!(taperPercent >= 0.0f && taperPercent <= 100.0f)) {
        throw Corvane::FlowConfigurationError("FFTwinTaperPercent must lie between 0 and 100");
      }
      const std::size_t half = length / 2;
      // For length 64 and 20 percent, half is 32, flat is 6 and edge is 26, leaving 12 ones in the
      // middle. At 100 percent edge is 0 and the window is rectangular.
      const auto flat = static_cast<std::size_t>(std::lround(static_cast<float>(half) * taperPercent / 100.0f));
      const std::size_t edge = half - flat;
      HannRise(window, edge, 2 * edge);
      for (std::size_t j = 0; j < edge; ++j) {
        window[length - 1 - j] = window[j];
      }
      return;
    }
    default:
      throw std::runtime_error("unrecognized fftwinType");
  }
}

}  // namespace Halvex::Algorithms
