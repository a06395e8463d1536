// The wall clock of the computer link: the time signed into envelopes, kept on paired
// devices and compared with the relay's. Injected, so tests set the time they need.
#pragma once

#include <cstdint>
#include <functional>

namespace hv {

/// Tells the wall-clock time in whole seconds since the Unix epoch.
using WallClock = std::function<std::int64_t()>;

/// The system's wall clock, in whole seconds since the Unix epoch. Any thread.
std::int64_t systemUnixSeconds();

}  // namespace hv
