#include "tests/support/loop.h"

namespace hv::test {

bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace hv::test
