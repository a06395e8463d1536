// Sanitizer settings for this test program.

// GCC 12's LeakSanitizer crashes at exit ("Tracer caught signal 11") while it scans the
// dynamic thread-local storage of the TLS module that GIO loads for HTTPS; not tracking
// that storage avoids the crash.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
