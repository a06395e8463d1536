#include "app/async/background.h"

#include <glib.h>

#include <memory>

namespace hv {
namespace {

void runJob(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  (*job)();
}

// The pool lives as long as the process; GLib shares its idle threads between pools.
GThreadPool* workerPool() {
  static GThreadPool* pool =
      g_thread_pool_new(runJob, nullptr, static_cast<gint>(g_get_num_processors()), FALSE, nullptr);
  return pool;
}

}  // namespace

void runOnWorker(std::function<void()> job) {
  g_thread_pool_push(workerPool(), new std::function<void()>(std::move(job)), nullptr);
}

}  // namespace hv
