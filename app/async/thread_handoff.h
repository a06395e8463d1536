// Hand-overs between threads through GLib, made visible to ThreadSanitizer.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace hv {

// GLib's thread pools and main-context queues wait on futexes of their own, which
// ThreadSanitizer does not see, so it takes what is passed through them for a race. The
// thread that passes an object on marks it and the thread that receives it claims it: what
// the first did before is then ordered before what the second does after. Both cost
// nothing outside the ThreadSanitizer build.

/// Called by the thread that passes `object` through GLib to another thread, just before.
inline void handOver([[maybe_unused]] const void* object) noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(object));
#endif
}

/// Called by the thread that receives `object` from GLib, before it touches it.
inline void takeOver([[maybe_unused]] const void* object) noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(object));
#endif
}

/// Scopes a callback that a library runs on a thread of its own with `data` as its data
/// (a signal handler's, a pad probe's): the callback takes the data over on entry and
/// hands it on at exit, so what set the data up comes before the callback, and the callback
/// before whatever frees the data once the library is done with it.
class CallbackData {
 public:
  explicit CallbackData(const void* data) noexcept : _data(data) { takeOver(_data); }
  ~CallbackData() { handOver(_data); }
  CallbackData(const CallbackData&) = delete;
  CallbackData& operator=(const CallbackData&) = delete;

 private:
  const void* _data;
};

}  // namespace hv
