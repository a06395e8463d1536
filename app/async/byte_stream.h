// ByteStream: a cancellable stream of byte chunks (HTTP bodies, SFTP and computer reads).
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/completer.h"
#include "app/async/listeners.h"
#include "app/async/task.h"

namespace hv {

using Bytes = std::vector<std::uint8_t>;

/// Where a ByteStream's chunks come from. `next` is never called again after it returned
/// the end or after `cancel`.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// The next chunk, or nothing at the end. Failures are exceptions.
  virtual Task<std::optional<Bytes>> next() = 0;
  /// The reader gives up: stop producing and release what the stream holds.
  virtual void cancel() noexcept = 0;
};

/// A stream of byte chunks read one at a time. The reader may stop at any point with
/// `cancel` (also done on destruction), which ends the stream quietly: the producer is
/// told and any pending read ends with no chunk. The stream must outlive a pending read.
/// Move-only; loop thread only.
class ByteStream {
 public:
  ByteStream() = default;
  explicit ByteStream(std::shared_ptr<ByteSource> source) : _source(std::move(source)) {}
  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&& other) noexcept;
  ~ByteStream() { cancel(); }

  /// A stream that yields these chunks, then ends.
  static ByteStream fromChunks(std::vector<Bytes> chunks);

  /// The next chunk, or nothing at the end or after `cancel`.
  Task<std::optional<Bytes>> next();
  /// Reads to the end; raises std::length_error when more than `limit` bytes arrive.
  Task<Bytes> readAll(std::size_t limit = SIZE_MAX);
  void cancel() noexcept;
  bool isOpen() const noexcept { return _source != nullptr && !_ended; }

 private:
  // Shared with a pending read, so cancelling does not pull the source from under it.
  std::shared_ptr<ByteSource> _source;
  bool _ended = false;
};

/// The push side of a stream: a producer (a callback, a protocol frame handler) pushes
/// chunks and the reader pulls them in order. Copies share one channel.
class ByteChannel {
 public:
  ByteChannel();

  /// The reading end; take it once.
  ByteStream stream();

  void push(Bytes chunk);
  void close();
  void fail(std::exception_ptr error);
  /// True once the reader cancelled; the producer should stop.
  bool isCancelled() const noexcept;
  /// Called once when the reader cancels (at once when it already did), while the
  /// subscription lives.
  [[nodiscard]] Subscription onCancel(std::function<void()> callback);

 private:
  struct State;
  class Source;
  std::shared_ptr<State> _state;
};

}  // namespace hv
