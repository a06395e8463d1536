/*
 * Reads the system clock as Unix seconds.
 */
#include "app/computer/poster/wall_clock.h"

#include <chrono>

namespace hv {

std::int64_t systemUnixSeconds() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // Rounds down: 1.9 gives 1, and -0.5 gives -1.
  return std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
}

}  // namespace hv
