// Reading members of the JSON that relays and computers send, where any type may come.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace hv {

/// The member's text, or empty text when it is missing or not text.
inline std::string textAt(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// The member as a whole number, reals truncated; none when it is missing, not a number, or
/// outside the 64-bit range (a cast from there would be undefined).
inline std::optional<std::int64_t> wholeNumberAt(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  if (found->is_number_unsigned())
    return found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())
               ? std::nullopt
               : std::optional<std::int64_t>(found->get<std::int64_t>());
  if (found->is_number_integer()) return found->get<std::int64_t>();
  const double whole = std::trunc(found->get<double>());
  // 2^63 is the first double past the range; nothing from there on can be cast.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace hv
