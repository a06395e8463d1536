// The application's reverse-domain identifier: program name, D-Bus name and the name of
// its folders under the XDG base directories.
#pragma once

namespace hv {

inline constexpr const char* kApplicationId = "org.harmovia.Harmovia";

}  // namespace hv
