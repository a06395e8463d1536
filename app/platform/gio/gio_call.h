// Awaiting one asynchronous GIO call from a coroutine, with a time limit and cancellation.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <utility>

#include "app/async/completer.h"
#include "app/async/task.h"
#include "app/async/timers.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv::platform {

/// The state of one GIO call, shared between the awaiting coroutine and GIO's callback.
/// GIO always calls back, also after a cancel, so the callback holds a reference of its own
/// (`userData`) and releases it (`fromUserData`); whoever completes `result` first wins.
/// Loop thread only.
template <class T>
struct GioCall : std::enable_shared_from_this<GioCall<T>> {
  explicit GioCall(GObjectPtr<GCancellable> cancel) : cancellable(std::move(cancel)) {}

  static std::shared_ptr<GioCall> make(GObjectPtr<GCancellable> cancellable) {
    return std::make_shared<GioCall>(std::move(cancellable));
  }

  /// A strong reference for GIO's user_data; GIO's callback must pass it to `fromUserData`.
  gpointer userData() { return new std::shared_ptr<GioCall>(this->shared_from_this()); }
  static std::shared_ptr<GioCall> fromUserData(gpointer data) {
    std::unique_ptr<std::shared_ptr<GioCall>> holder(static_cast<std::shared_ptr<GioCall>*>(data));
    return std::move(*holder);
  }

  /// The time limit passed: the waiter gets `TimeoutError` and the call is cancelled.
  void expire() {
    result.fail(std::make_exception_ptr(TimeoutError()));
    g_cancellable_cancel(cancellable.get());
  }

  Completer<T> result;
  GObjectPtr<GCancellable> cancellable;
};

/// Waits for `call`, at most `limit` when one is given (then `TimeoutError`). Abandoning
/// the wait cancels the call's cancellable, so GIO stops the operation behind it.
template <class T>
Task<T> awaitGioCall(std::shared_ptr<GioCall<T>> call, std::optional<Duration> limit) {
  TimerHandle timer;
  if (limit) timer = currentScheduler().after(*limit, [call] { call->expire(); });
  struct CancelUnlessDone {
    GioCall<T>& call;
    TimerHandle& timer;
    ~CancelUnlessDone() {
      timer.cancel();
      if (!call.result.isCompleted()) g_cancellable_cancel(call.cancellable.get());
    }
  } guard{*call, timer};
  co_return co_await call->result;
}

}  // namespace hv::platform
