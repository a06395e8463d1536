#include "app/async/glib_scheduler.h"

#include <chrono>

#include "app/async/callback_edge.h"
#include "app/async/loop_thread.h"
#include "app/async/thread_handoff.h"

namespace hv {
namespace {

struct Callback {
  std::function<void()> fn;
  bool repeat;
};

gboolean runCallback(gpointer data) {
  takeOver(data);
  auto* callback = static_cast<Callback*>(data);
  atCallbackEdge("a loop callback", callback->fn);
  return callback->repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void deleteCallback(gpointer data) {
  delete static_cast<Callback*>(data);
}

// Holds a reference so that destroying an already finished source stays safe.
class SourceTarget final : public TimerHandle::Target {
 public:
  explicit SourceTarget(GSource* source) : _source(g_source_ref(source)) {}
  ~SourceTarget() override { g_source_unref(_source); }
  void cancel() noexcept override { g_source_destroy(_source); }

 private:
  GSource* _source;
};

guint toMilliseconds(Duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<guint>(ms);
}

}  // namespace

GLibScheduler::GLibScheduler(GMainContext* context)
    : _context(g_main_context_ref(context ? context : g_main_context_default())) {}

GLibScheduler::~GLibScheduler() {
  g_main_context_unref(_context);
}

TimePoint GLibScheduler::now() const {
  return Clock::now();
}

void GLibScheduler::post(std::function<void()> fn) {
  // An idle source always queues to the loop, also when called from the loop's own
  // thread before it runs (g_main_context_invoke would run it right there).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  attach(source, std::move(fn), false);
}

TimerHandle GLibScheduler::after(Duration delay, std::function<void()> fn) {
  assertOnLoopThread();
  return timer(g_timeout_source_new(toMilliseconds(delay)), std::move(fn), false);
}

TimerHandle GLibScheduler::every(Duration period, std::function<void()> fn) {
  assertOnLoopThread();
  return timer(g_timeout_source_new(toMilliseconds(period)), std::move(fn), true);
}

TimerHandle GLibScheduler::timer(GSource* source, std::function<void()> fn, bool repeat) {
  TimerHandle handle(std::make_shared<SourceTarget>(source));
  attach(source, std::move(fn), repeat);
  return handle;
}

// The context takes over the source.
void GLibScheduler::attach(GSource* source, std::function<void()> fn, bool repeat) {
  auto* callback = new Callback{std::move(fn), repeat};
  g_source_set_callback(source, runCallback, callback, deleteCallback);
  GMainContext* context = _context;
  // From here on the loop may run the callback, and the scheduler may be gone after it.
  handOver(callback);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace hv
