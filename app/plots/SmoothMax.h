#pragma once
// Smoothed maximum of one bin of the power curve: rises at once to the
// largest of the recent inputs and decays toward it in wall-clock time.
#include <boost/circular_buffer.hpp>

namespace Halvex {

struct SmoothMax {
  // Returns the new output for one more input.
  double update(double value);
  // Seconds since the previous call (since the epoch on the first).
  double calculateDeltaTime();

  boost::circular_buffer<double> valueWindow{10};
  double fixedDeltaTime = 0.0;  // used as the time step when above 0
  double hysteresis = 0.0;
  double decayTime = 0.5;
  double riseTime = 0.0;
  double lastTime = 0.0;
  double smoothedValue = -1.0;
  double outputValue = -1.0;
};

}  // namespace Halvex
