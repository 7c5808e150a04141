#pragma once
// A piecewise-linear table y(x) over ascending breakpoints; values outside
// the table are extrapolated with the first or last segment. Evaluating a
// table without the segment's two points throws std::out_of_range.
#include <vector>

class piecewise_interpolator {
 public:
  piecewise_interpolator(std::vector<float> x, std::vector<float> y) : x_(std::move(x)), y_(std::move(y)) {}

  float genY(float x) const;
  // out[j] = genY(x[j]); out must hold at least as many elements as x.
  void generateVector(const std::vector<float>& x, std::vector<float>& out) const;
  unsigned whichInterval(float x) const;
  // 0 below the table (interval 0), 2 above it (the last interval), 1 inside
  // (the first interval holding x; `interval` unchanged if none does).
  int whichInterval(float x, unsigned& interval) const;
  bool inInterval(float x) const;
  float calcSlope(unsigned interval) const;
  float calcSlope(float x) const;

 private:
  std::vector<float> x_;
  std::vector<float> y_;
};
