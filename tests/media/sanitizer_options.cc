// Sanitizer settings for this test program.

// GCC 12's LeakSanitizer crashes at exit while it scans the thread-local storage of GIO's
// TLS module; not tracking that storage avoids the crash. GLib and GStreamer are built
// without frame pointers, so the fast unwinder stops at g_malloc and a leak could not be
// told from GStreamer's own caches (tests/lsan.supp): unwind fully instead.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0:fast_unwind_on_malloc=0";
}
