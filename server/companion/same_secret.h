// Comparing secrets without telling how much of them matched.
#pragma once

#include <string_view>

namespace hv::companion {

/// Whether `a` and `b` are equal, in a time that depends only on their lengths.
inline bool sameSecret(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace hv::companion
