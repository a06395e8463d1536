// A process that does nothing but change settings, for tests that kill it mid-write.
#include <glib.h>

#include <string>

#include "app/async/glib_scheduler.h"
#include "app/platform/desktop/json_preferences_store.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  hv::GLibScheduler loop;
  hv::SchedulerScope scope(loop);
  hv::platform::JsonPreferencesStore store(argv[1]);
  GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
  auto writeForever = [&]() -> hv::Task<void> {
    // Large values make each write long enough to be cut in the middle.
    for (std::int64_t i = 0; i < 100'000; ++i) {
      co_await store.set("payload", std::string(256 * 1024, i % 2 ? 'a' : 'b'));
      co_await store.set("count", i);
    }
    g_main_loop_quit(mainLoop);
  };
  hv::spawn(writeForever(), "writer");
  g_main_loop_run(mainLoop);
  g_main_loop_unref(mainLoop);
  return 0;
}
