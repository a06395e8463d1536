// PendingRequest: one request out on a computer's channel, waiting for its answer frames.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/byte_stream.h"
#include "app/async/completer.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/poster/relay_exception.h"

namespace hv {

/// Collected whole (its completion gives every byte), streamed to a reader as frames
/// arrive, or handed piece by piece to `onChunk` (its completion then gives nothing).
/// Loop thread only.
struct PendingRequest {
  std::optional<ByteChannel> sink;
  std::function<void(Bytes)> onChunk;
  Bytes collected;
  Completer<Bytes> completion;
  TimePoint lastActivity = currentScheduler().now();

  static std::shared_ptr<PendingRequest> collect() { return std::make_shared<PendingRequest>(); }
  static std::shared_ptr<PendingRequest> stream(ByteChannel sink) {
    auto pending = std::make_shared<PendingRequest>();
    pending->sink = std::move(sink);
    return pending;
  }

  void fail(const std::string& message) {
    const auto error = std::make_exception_ptr(RelayException(message));
    if (sink) sink->fail(error);
    if (!completion.isCompleted()) completion.fail(error);
  }
  void finish() {
    if (sink) sink->close();
    if (!completion.isCompleted()) completion.complete(std::move(collected));
  }
};

/// A completer's result as a task, so it can go under `withTimeout`.
template <class T>
Task<T> completionOf(Completer<T> completer) {
  co_return co_await completer;
}

inline Task<void> completionOf(Completer<void> completer) {
  co_await completer;
}

}  // namespace hv
