// The scheduler of the running program: the GLib main loop.
#pragma once

#include <glib.h>

#include "app/async/scheduler.h"

namespace hv {

/// Schedules work on a GLib main context (the default one unless given).
class GLibScheduler final : public Scheduler {
 public:
  explicit GLibScheduler(GMainContext* context = nullptr);
  ~GLibScheduler() override;

  TimePoint now() const override;
  void post(std::function<void()> fn) override;
  TimerHandle after(Duration delay, std::function<void()> fn) override;
  TimerHandle every(Duration period, std::function<void()> fn) override;

 private:
  TimerHandle timer(GSource* source, std::function<void()> fn, bool repeat);
  void attach(GSource* source, std::function<void()> fn, bool repeat);

  GMainContext* _context;
};

}  // namespace hv
