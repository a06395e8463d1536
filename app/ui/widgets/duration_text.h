// The one way the screens write a length of time.
#pragma once

#include <string>

#include "app/async/scheduler.h"

namespace hv {

/// "m:ss", or "h:mm:ss" from one hour on; negative spans read "0:00". Whole seconds,
/// rounded down.
std::string formatDuration(Duration span);

}  // namespace hv
