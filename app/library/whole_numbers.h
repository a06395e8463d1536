// Numbers our JSON files give as reals, read into whole-number fields.
#pragma once

#include <cmath>
#include <limits>

namespace hv {

/// `real` truncated toward zero and clamped into `Int`; 0 for NaN. The top of a 64-bit
/// range is no double (it rounds up to 2^63, one past the range), so the bounds are
/// compared as doubles before anything is cast.
template <class Int>
Int truncatedInto(double real) {
  const double whole = std::trunc(real);
  if (std::isnan(whole)) return 0;
  if (whole <= static_cast<double>(std::numeric_limits<Int>::min()))
    return std::numeric_limits<Int>::min();
  if (whole >= static_cast<double>(std::numeric_limits<Int>::max()) + 1.0)
    return std::numeric_limits<Int>::max();
  return static_cast<Int>(whole);
}

}  // namespace hv
