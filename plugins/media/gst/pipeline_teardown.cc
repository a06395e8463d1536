#include "plugins/media/gst/pipeline_teardown.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "app/async/scheduler.h"
#include "app/async/thread_handoff.h"

namespace hv::media {
namespace {

struct Teardown {
  ElementRef pipeline;
  Scheduler* loop = nullptr;
  std::function<void()> done;
};

void tearDown(gpointer data, gpointer) {
  takeOver(data);
  std::unique_ptr<Teardown> job(static_cast<Teardown*>(data));
  gst_element_set_state(job->pipeline.get(), GST_STATE_NULL);
  job->pipeline.reset();
  if (job->done) job->loop->post(std::move(job->done));
}

// Without a thread limit: each wedged pipeline holds a thread of its own until it lets go,
// and the others are not kept waiting behind it.
GThreadPool* teardownPool() {
  static GThreadPool* pool = g_thread_pool_new(tearDown, nullptr, -1, FALSE, nullptr);
  return pool;
}

}  // namespace

void tearDownAway(ElementRef pipeline, std::function<void()> done) {
  if (!pipeline) {
    if (done) done();
    return;
  }
  auto* job =
      new Teardown{std::move(pipeline), done ? &currentScheduler() : nullptr, std::move(done)};
  handOver(job);
  g_thread_pool_push(teardownPool(), job, nullptr);
}

}  // namespace hv::media
