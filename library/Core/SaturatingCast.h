#pragma once
// Float to integer conversion that never overflows: values beyond the
// integer type (infinities included) give its limits, NaN gives 0.
#include <cmath>
#include <limits>
#include <type_traits>

namespace Halvex::Corvane {

template <typename Integer, typename Float>
Integer SaturatingCast(Float value) {
  static_assert(std::is_integral_v<Integer> && std::is_floating_point_v<Float>);
  using Limits = std::numeric_limits<Integer>;
  if (std::isnan(value)) {
    return 0;
  }
  // Compared in long double: the limits of 64-bit types are exact there, and
  // Limits::max() + 1 is a power of two, so the bound itself is exact too.
  const long double wide = value;
  if (wide <= static_cast<long double>(Limits::min())) {
    return Limits::min();
  }
  if (wide >= static_cast<long double>(Limits::max()) + 1.0L) {
    return Limits::max();
  }
  return static_cast<Integer>(value);
}

}  // namespace Halvex::Corvane
