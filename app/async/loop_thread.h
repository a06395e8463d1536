// Which thread is the loop's, and the check that a caller is on it.
#pragma once

#include <source_location>

namespace hv {

/// True on the thread that installed the current scheduler (see `SchedulerScope`): the
/// thread that runs the GLib main loop, or a test's own thread on virtual time. True on
/// every thread while no scheduler is installed. Any thread.
bool onLoopThread() noexcept;

namespace detail {
[[noreturn]] void calledOffLoopThread(const std::source_location& where) noexcept;
}  // namespace detail

/// Ends the program with one line naming the calling function when it runs off the loop
/// thread: loop-owned state touched from a worker or a library's thread is a programming
/// error that must not pass silently. Costs one comparison; compiled out in release builds
/// (NDEBUG).
inline void assertOnLoopThread(
    [[maybe_unused]] std::source_location where = std::source_location::current()) noexcept {
#ifndef NDEBUG
  if (!onLoopThread()) detail::calledOffLoopThread(where);
#endif
}

}  // namespace hv
