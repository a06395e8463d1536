/*
 * Hands out byte chunks in order from a source, which is either a fixed list or a queue that a
 * producer fills. A channel and its reading end share one State: a read that finds nothing queued
 * waits on `arrival` until a push, close, failure or cancel wakes it. Cancelling travels the other
 * way, through a flag that makes later pushes no-ops and a callback to the producer.
 */
#include "app/async/byte_stream.h"

#include <stdexcept>

namespace hv {

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this != &other) {
    cancel();
    _source = std::move(other._source);
    _ended = other._ended;
  }
  return *this;
}

Task<std::optional<Bytes>> ByteStream::next() {
  if (!isOpen()) co_return std::nullopt;
  // This copy keeps the source alive if `cancel` drops `_source` while the read is suspended.
  std::shared_ptr<ByteSource> source = _source;
  auto chunk = co_await source->next();
  if (!chunk) _ended = true;
  co_return chunk;
}

Task<Bytes> ByteStream::readAll(std::size_t limit) {
  Bytes all;
  for (;;) {
    auto reading = next();
    const auto chunk = co_await std::move(reading);
    if (!chunk) break;
    // `all` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a chunk of 2 fits and one of 3 throws.
    if (chunk->size() > limit - all.size()) {
      cancel();
      throw std::length_error("stream longer than its limit");
    }
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  co_return all;
}

void ByteStream::cancel() noexcept {
  if (!_source) return;
  if (!_ended) _source->cancel();
  _source.reset();
  _ended = true;
}

namespace {

class ChunkListSource final : public ByteSource {
 public:
  explicit ChunkListSource(std::vector<Bytes> chunks) : _chunks(chunks.begin(), chunks.end()) {}
  Task<std::optional<Bytes>> next() override {
    if (_chunks.empty()) co_return std::nullopt;
    Bytes chunk = std::move(_chunks.front());
    _chunks.pop_front();
    co_return chunk;
  }
  void cancel() noexcept override { _chunks.clear(); }

 private:
  std::deque<Bytes> _chunks;
};

}  // namespace

ByteStream ByteStream::fromChunks(std::vector<Bytes> chunks) {
  return ByteStream(std::make_shared<ChunkListSource>(std::move(chunks)));
}

struct ByteChannel::State {
  std::deque<Bytes> chunks;
  bool closed = false;
  bool cancelled = false;
  std::exception_ptr error;
  std::optional<Completer<void>> arrival;
  std::function<void()> cancelCallback;

  void wake() {
    // Emptied before completing, so several pushes before the reader resumes complete it only
    // once.
    if (arrival) std::exchange(arrival, std::nullopt)->complete();
  }
};

class ByteChannel::Source final : public ByteSource {
 public:
  explicit Source(std::shared_ptr<State> state) : _state(std::move(state)) {}

  Task<std::optional<Bytes>> next() override {
    // Checked again after each wake, because the state may have changed before the reader resumes
    // from the loop's queue.
    while (_state->chunks.empty() && !_state->closed && !_state->error && !_state->cancelled) {
      _state->arrival.emplace();
      co_await *_state->arrival;
    }
    // Queued chunks go out before an error or the end is reported, so closing or failing loses no
    // data already pushed.
    if (!_state->chunks.empty()) {
      Bytes chunk = std::move(_state->chunks.front());
      _state->chunks.pop_front();
      co_return chunk;
    }
    if (_state->error && !_state->cancelled) std::rethrow_exception(_state->error);
    co_return std::nullopt;
  }

  void cancel() noexcept override {
    if (_state->cancelled) return;
    _state->cancelled = true;
    _state->chunks.clear();
    _state->wake();
    // The flag is set and the callback taken out first, so a callback that pushes or cancels again
    // has no effect.
    if (auto callback = std::exchange(_state->cancelCallback, nullptr)) callback();
  }

 private:
  std::shared_ptr<State> _state;
};

ByteChannel::ByteChannel() : _state(std::make_shared<State>()) {}

ByteStream ByteChannel::stream() {
  return ByteStream(std::make_shared<Source>(_state));
}

void ByteChannel::push(Bytes chunk) {
  if (_state->closed || _state->cancelled) return;
  _state->chunks.push_back(std::move(chunk));
  _state->wake();
}

void ByteChannel::close() {
  _state->closed = true;
  _state->wake();
}

void ByteChannel::fail(std::exception_ptr error) {
  if (_state->closed || _state->error) return;
  _state->error = std::move(error);
  _state->wake();
}

bool ByteChannel::isCancelled() const noexcept {
  return _state->cancelled;
}

Subscription ByteChannel::onCancel(std::function<void()> callback) {
  if (_state->cancelled) {
    callback();
    return {};
  }
  _state->cancelCallback = std::move(callback);
  // The weak pointer lets the subscription outlive the channel without keeping its state alive.
  return Subscription([state = std::weak_ptr<State>(_state)] {
    if (auto held = state.lock()) held->cancelCallback = nullptr;
  });
}

}  // namespace hv
