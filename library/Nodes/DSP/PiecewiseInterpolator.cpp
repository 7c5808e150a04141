/*
 * Evaluates a piecewise-linear table by finding the segment for x and following the line through
 * its two points. The same segment search serves values outside the table, which is how they come
 * to be extrapolated.
 */
#include "Nodes/DSP/PiecewiseInterpolator.h"

#include <stdexcept>

unsigned piecewise_interpolator::whichInterval(float x) const {
  // Stays 0 when the search finds no segment, as for a NaN x.
  unsigned interval = 0;
  whichInterval(x, interval);
  return interval;
}

int piecewise_interpolator::whichInterval(float x, unsigned& interval) const {
  const std::size_t n = x_.size();
  if (n == 0 || x < x_.front()) {
    interval = 0;
    return 0;
  }
  if (x > x_.back()) {
    interval = n >= 2 ? static_cast<unsigned>(n - 2) : 0;
    return 2;
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Both ends count as inside, so a shared breakpoint belongs to the lower segment: with
    // breakpoints 0, 10, 20, x = 10 gives interval 0.
    if (x_[i] <= x && x <= x_[i + 1]) {
      interval = static_cast<unsigned>(i);
      break;
    }
  }
  return 1;
}

bool piecewise_interpolator::inInterval(float x) const {
  return !x_.empty() && !(x < x_.front()) && !(x > x_.back());
}

float piecewise_interpolator::calcSlope(unsigned interval) const {
  return (y_.at(interval + 1) - y_.at(interval)) / (x_.at(interval + 1) - x_.at(interval));
}

float piecewise_interpolator::calcSlope(float x) const { return calcSlope(whichInterval(x)); }

float piecewise_interpolator::genY(float x) const {
  const unsigned i = whichInterval(x);
  // With points (0, 0) and (10, 5), x = 12 uses slope 0.5 and gives 6.
  return y_.at(i) + (x - x_.at(i)) * calcSlope(i);
}

void piecewise_interpolator::generateVector(const std::vector<float>& x, std::vector<float>& out) const {
  for (std::size_t j = 0; j < x.size(); ++j) {
    out.at(j) = genY(x[j]);
  }
}
