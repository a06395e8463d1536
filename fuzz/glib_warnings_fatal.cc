// The set-up of the targets over the web source: a GLib critical or warning (a URL it
// refuses to write, say) is a finding, not a line of noise.
#include <glib.h>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  return 0;
}
