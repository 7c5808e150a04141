#pragma once
// Windows over slow time for the Doppler transform: 0 rectangular, 1 Hann,
// 2 Hann edges around a flat middle whose share of each half is the taper
// percentage. Any other type is refused with "unrecognized fftwinType".
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Halvex::Algorithms {

enum FFTWindowType : int32_t {
  FFT_WINDOW_RECTANGULAR = 0,
  FFT_WINDOW_HANN = 1,
  FFT_WINDOW_TAPERED_HANN = 2,
};

// Fills `window` with `length` values (unscaled). A taper outside 0..100 %
// is refused with FlowConfigurationError.
void BuildSlowTimeWindow(std::vector<float>& window, std::size_t length, int32_t type, float taperPercent);

}  // namespace Halvex::Algorithms
