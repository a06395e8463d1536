/*
 * Turns the default GLib context by hand until a condition holds, and measures the longest gap
 * between turns with a repeating timer.
 */
#include "tests/support/loop.h"

#include <algorithm>

namespace hv::test {

bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    // The iteration does not block, so the deadline is still checked when no source is ready; the
    // short sleep avoids spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

LoopStallMeter::LoopStallMeter()
    : _last(g_get_monotonic_time()), _timer(g_timeout_add(10, tick, this)) {}

LoopStallMeter::~LoopStallMeter() {
  g_source_remove(_timer);
}

gboolean LoopStallMeter::tick(gpointer data) {
  auto& self = *static_cast<LoopStallMeter*>(data);
  const gint64 now = g_get_monotonic_time();
  // An idle loop still reads about 10 ms, the timer's own period.
  self._longest = std::max(self._longest, now - self._last);
  self._last = now;
  return G_SOURCE_CONTINUE;
}

std::chrono::milliseconds LoopStallMeter::longest() const {
  return std::chrono::milliseconds(std::max(_longest, g_get_monotonic_time() - _last) / 1000);
}

}  // namespace hv::test
