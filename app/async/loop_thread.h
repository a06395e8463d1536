// Which thread is the loop's, and the check that a caller is on it.
#pragma once

#include <version>
#if __cpp_lib_source_location
#include <source_location>
#endif

namespace hv {

/// Where a call was made: std::source_location where the standard library has it, and
/// otherwise (the clang of the fuzz builds lacks the built-in it needs with this standard
/// library) the plain built-ins, which name the function without its class.
struct CallSite {
  const char* file;
  unsigned line;
  const char* function;

#if __cpp_lib_source_location
  static constexpr CallSite here(
      std::source_location where = std::source_location::current()) noexcept {
    return {where.file_name(), static_cast<unsigned>(where.line()), where.function_name()};
  }
#else
  static constexpr CallSite here(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE(),
                                 const char* function = __builtin_FUNCTION()) noexcept {
    return {file, line, function};
  }
#endif
};

/// True on the thread that installed the current scheduler (see `SchedulerScope`): the
/// thread that runs the GLib main loop, or a test's own thread on virtual time. True on
/// every thread while no scheduler is installed. Any thread.
bool onLoopThread() noexcept;

namespace detail {
[[noreturn]] void calledOffLoopThread(const CallSite& where) noexcept;
}  // namespace detail

/// Ends the program with one line naming the calling function when it runs off the loop
/// thread: loop-owned state touched from a worker or a library's thread is a programming
/// error that must not pass silently. Costs one comparison; compiled out in release builds
/// (NDEBUG).
inline void assertOnLoopThread([[maybe_unused]] CallSite where = CallSite::here()) noexcept {
#ifndef NDEBUG
  if (!onLoopThread()) detail::calledOffLoopThread(where);
#endif
}

}  // namespace hv
