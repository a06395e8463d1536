// A ByteSource that reads a GInputStream chunk by chunk.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv::platform {

/// Turns a GIO failure into the exception the reader should see.
using GioErrorFactory = std::function<std::exception_ptr(const GError&)>;

/// Reads a GInputStream in chunks of up to 64 KiB, one read at a time. Each read may be
/// limited in time (`TimeoutError`, which also stops the stream). The reader cancelling,
/// dropping the source, or abandoning a pending read cancels `cancellable`, which stops
/// the transfer behind the stream; a cancelled read ends quietly with no chunk. Failures
/// stay: every later read raises the same exception. Loop thread only.
class InputStreamSource final : public ByteSource {
 public:
  static constexpr gsize kChunkSize = 64 * 1024;

  InputStreamSource(GObjectPtr<GInputStream> stream, GObjectPtr<GCancellable> cancellable,
                    std::optional<Duration> readTimeout, GioErrorFactory makeError);
  ~InputStreamSource() override;

  Task<std::optional<Bytes>> next() override;
  void cancel() noexcept override;

 private:
  struct State;
  static void onRead(GObject* source, GAsyncResult* result, gpointer data);

  std::shared_ptr<State> _state;
};

}  // namespace hv::platform
