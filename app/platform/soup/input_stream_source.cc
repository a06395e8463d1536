#include "app/platform/soup/input_stream_source.h"

#include <cstdint>
#include <utility>

#include "app/platform/gio/gio_call.h"

namespace hv::platform {

struct InputStreamSource::State {
  GObjectPtr<GInputStream> stream;
  GObjectPtr<GCancellable> cancellable;
  std::optional<Duration> readTimeout;
  GioErrorFactory makeError;
  // The read in flight, completed by its GIO callback, a time limit or `cancel`.
  std::shared_ptr<GioCall<std::optional<Bytes>>> pending;
  bool finished = false;
  std::exception_ptr failure;
};

InputStreamSource::InputStreamSource(GObjectPtr<GInputStream> stream,
                                     GObjectPtr<GCancellable> cancellable,
                                     std::optional<Duration> readTimeout, GioErrorFactory makeError)
    : _state(std::make_shared<State>()) {
  _state->stream = std::move(stream);
  _state->cancellable = std::move(cancellable);
  _state->readTimeout = readTimeout;
  _state->makeError = std::move(makeError);
}

InputStreamSource::~InputStreamSource() {
  cancel();
}

Task<std::optional<Bytes>> InputStreamSource::next() {
  std::shared_ptr<State> state = _state;
  if (state->failure) std::rethrow_exception(state->failure);
  // A cancelled transfer (also by an abandoned read) has nothing more to give.
  if (state->finished || !state->stream || g_cancellable_is_cancelled(state->cancellable.get()))
    co_return std::nullopt;

  auto call = GioCall<std::optional<Bytes>>::make(state->cancellable);
  state->pending = call;
  g_input_stream_read_bytes_async(state->stream.get(), kChunkSize, G_PRIORITY_DEFAULT,
                                  state->cancellable.get(), onRead,
                                  new std::shared_ptr<State>(state));
  try {
    co_return co_await awaitGioCall(call, state->readTimeout);
  } catch (...) {
    state->failure = std::current_exception();
    state->finished = true;
    throw;
  }
}

void InputStreamSource::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
  std::shared_ptr<State> state = std::move(*holder);
  auto call = std::exchange(state->pending, nullptr);

  GError* rawError = nullptr;
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &rawError));
  GErrorPtr error(rawError);
  // Whoever came first (a time limit, the reader cancelling) has already answered the
  // read; completing again does nothing.
  if (error) {
    call->result.fail(state->makeError(*error));
    state->finished = true;
  } else if (g_bytes_get_size(bytes.get()) == 0) {
    call->result.complete(std::nullopt);
    state->finished = true;
  } else {
    gsize size = 0;
    const auto* chunk = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    call->result.complete(Bytes(chunk, chunk + size));
  }
  // The stream's last reference closes it; a read in flight holds one of its own.
  if (state->finished) state->stream.reset();
}

void InputStreamSource::cancel() noexcept {
  State& state = *_state;
  if (state.finished) return;
  state.finished = true;
  g_cancellable_cancel(state.cancellable.get());
  if (state.pending) state.pending->result.complete(std::nullopt);
  state.stream.reset();
}

}  // namespace hv::platform
