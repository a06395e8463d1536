#include "app/async/background.h"

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>

#include "app/async/thread_handoff.h"

namespace hv {
namespace {

void runJob(gpointer data, gpointer) {
  takeOver(data);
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
  auto* boxed = new std::function<void()>(std::move(job));
  handOver(boxed);
  g_thread_pool_push(workerPool(), boxed, nullptr);
}

struct SerialWorker::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool draining = false;
};

SerialWorker::SerialWorker() : _queue(std::make_shared<Queue>()) {}

// One worker at a time drains the queue; the next job is pushed only when none is draining.
void SerialWorker::_enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(_queue->mutex);
    _queue->jobs.push_back(std::move(job));
    if (_queue->draining) return;
    _queue->draining = true;
  }
  runOnWorker([queue = _queue] {
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard lock(queue->mutex);
        if (queue->jobs.empty()) {
          queue->draining = false;
          return;
        }
        next = std::move(queue->jobs.front());
        queue->jobs.pop_front();
      }
      next();
    }
  });
}

}  // namespace hv
