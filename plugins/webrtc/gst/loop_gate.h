// The way from webrtcbin's threads to the loop, closed when the connection ends.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <mutex>

#include "app/async/scheduler.h"
#include "app/async/thread_handoff.h"

namespace hv::webrtc {

/// Posts calls to the loop's scheduler until closed; afterwards they are dropped where they
/// are made. webrtcbin's signal handlers use it, so a signal still in flight when its
/// connection closes reaches nothing, and never a scheduler that is gone. Any thread.
class LoopGate {
 public:
  explicit LoopGate(Scheduler& loop) : _loop(&loop) {}

  void post(std::function<void()> fn);
  /// After this returns, nothing more reaches the loop through the gate.
  void close();

 private:
  std::mutex _mutex;
  Scheduler* _loop;
};

/// What the signal handlers of one object on webrtcbin's threads hold: the gate and a
/// link to the loop-side object they report to. Copies share the link, which only the
/// loop reads and sets.
template <class Target>
class SignalBox {
 public:
  explicit SignalBox(std::shared_ptr<LoopGate> gate, std::weak_ptr<Target> target = {})
      : _gate(std::move(gate)), _target(std::make_shared<std::weak_ptr<Target>>(target)) {}

  /// Runs `fn` with the target on the loop, if the gate is open now and the target lives
  /// then. Any thread.
  template <class Fn>
  void deliver(Fn fn) const {
    _gate->post([target = _target, fn = std::move(fn)]() mutable {
      if (auto alive = target->lock()) fn(*alive);
    });
  }

  const std::shared_ptr<LoopGate>& gate() const { return _gate; }

  /// Points this box and its copies at `target`. Loop thread only.
  void aim(std::weak_ptr<Target> target) const { *_target = std::move(target); }

 private:
  std::shared_ptr<LoopGate> _gate;
  std::shared_ptr<std::weak_ptr<Target>> _target;
};

/// Connects `handler` to `signal` of `instance` with a copy of `box` as its data, freed
/// with the signal's closure (on whichever thread lets go of the object last).
template <class Box>
void connectBoxed(gpointer instance, const char* signal, GCallback handler, const Box& box) {
  auto* held = new Box(box);
  handOver(held);
  g_signal_connect_data(
      instance, signal, handler, held,
      [](gpointer data, GClosure*) {
        takeOver(data);
        delete static_cast<Box*>(data);
      },
      GConnectFlags{});
}

}  // namespace hv::webrtc
