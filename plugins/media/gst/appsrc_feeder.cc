#include "plugins/media/gst/appsrc_feeder.h"

#include <gst/app/gstappsrc.h>

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "app/async/thread_handoff.h"
#include "plugins/media/gst/gst_refs.h"

namespace hv::media {

namespace {

// appsrc asks for more once its queue falls below half of this.
constexpr guint64 kQueueBytes = 128 * 1024;

}  // namespace

/// What appsrc's streaming threads and the loop share for one feeder. The threads only
/// bump the seek serial and post to the loop; the loop pushes under the same lock, so a
/// chunk read for an old position can never enter appsrc after a seek flushed it.
class AppSrcBridge : public std::enable_shared_from_this<AppSrcBridge> {
 public:
  explicit AppSrcBridge(std::optional<std::uint64_t> sourceLength)
      : length(sourceLength), _context(g_main_context_ref_thread_default()) {}
  ~AppSrcBridge() { g_main_context_unref(_context); }

  /// The source's length in bytes: appsrc needs it to seek and parsers to estimate.
  const std::optional<std::uint64_t> length;
  // Loop only: the feeder this bridge serves, null once it is gone.
  AppSrcFeeder* feeder = nullptr;

  /// Runs `fn` with the feeder on the loop, if it still lives then. Any thread.
  void post(std::function<void(AppSrcFeeder&)> fn) {
    struct Call {
      std::shared_ptr<AppSrcBridge> bridge;
      std::function<void(AppSrcFeeder&)> fn;
    };
    auto* posted = new Call{shared_from_this(), std::move(fn)};
    handOver(posted);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) {
          takeOver(data);
          auto* call = static_cast<Call*>(data);
          if (call->bridge->feeder) call->fn(*call->bridge->feeder);
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Call*>(data); });
    g_source_attach(source, _context);
    g_source_unref(source);
  }

  void take(GstElement* appsrc) {
    std::lock_guard lock(_mutex);
    _appsrc = ElementRef::ref(appsrc);
  }
  /// Stops serving appsrc; breaks the reference cycle through its signal data.
  void release() {
    std::lock_guard lock(_mutex);
    _appsrc.reset();
  }

  std::uint64_t seeked() {
    std::lock_guard lock(_mutex);
    return ++_serial;
  }

  /// Pushes a chunk read for the position of `serial`; false once appsrc holds enough.
  /// The level is read here rather than waiting for enough-data: that signal reaches the
  /// loop only after a source that answers at once has pushed the whole file.
  bool push(Bytes chunk, std::uint64_t serial) {
    std::lock_guard lock(_mutex);
    if (!_appsrc || serial != _serial) return false;
    GstAppSrc* appsrc = GST_APP_SRC(_appsrc.get());
    gst_app_src_push_buffer(appsrc, gst_buffer_new_memdup(chunk.data(), chunk.size()));
    return gst_app_src_get_current_level_bytes(appsrc) < gst_app_src_get_max_bytes(appsrc);
  }

  void endOfStream(std::uint64_t serial) {
    std::lock_guard lock(_mutex);
    if (!_appsrc || serial != _serial) return;
    gst_app_src_end_of_stream(GST_APP_SRC(_appsrc.get()));
  }

  void fail(const std::string& text, std::uint64_t serial) {
    std::lock_guard lock(_mutex);
    if (!_appsrc || serial != _serial) return;
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, text.c_str());
    gst_element_post_message(_appsrc.get(), gst_message_new_error(GST_OBJECT(_appsrc.get()), error,
                                                                  "the streaming source failed"));
    g_error_free(error);
  }

 private:
  GMainContext* _context;
  std::mutex _mutex;
  ElementRef _appsrc;
  std::uint64_t _serial = 0;
};

namespace {

using BridgeBox = std::shared_ptr<AppSrcBridge>;

void freeBox(gpointer data, GClosure*) {
  takeOver(data);
  delete static_cast<BridgeBox*>(data);
}

void connect(GstElement* appsrc, const char* signal, GCallback callback,
             const std::shared_ptr<AppSrcBridge>& bridge) {
  auto* box = new BridgeBox(bridge);
  handOver(box);
  g_signal_connect_data(appsrc, signal, callback, box, freeBox, GConnectFlags{});
}

// appsrc's signals come on its streaming thread (or the seeking thread): never block
// there, only hand over to the loop.
void onNeedDataSignal(GstAppSrc*, guint, gpointer data) {
  const CallbackData scope(data);
  (*static_cast<BridgeBox*>(data))->post([](AppSrcFeeder& feeder) { feeder.onNeedData(); });
}

void onEnoughDataSignal(GstAppSrc*, gpointer data) {
  const CallbackData scope(data);
  (*static_cast<BridgeBox*>(data))->post([](AppSrcFeeder& feeder) { feeder.onEnoughData(); });
}

gboolean onSeekDataSignal(GstAppSrc*, guint64 offset, gpointer data) {
  const CallbackData scope(data);
  auto& bridge = *static_cast<BridgeBox*>(data);
  const std::uint64_t serial = bridge->seeked();
  bridge->post([offset, serial](AppSrcFeeder& feeder) { feeder.onSeekData(offset, serial); });
  return TRUE;
}

}  // namespace

AppSrcFeeder::AppSrcFeeder(std::shared_ptr<platform::StreamingAudioSource> source,
                           platform::StreamingResponse first)
    : _source(std::move(source)),
      _length(first.sourceLength ? first.sourceLength
                                 : (first.offset == 0 ? first.contentLength : std::nullopt)),
      _bridge(std::make_shared<AppSrcBridge>(_length)) {
  _bridge->feeder = this;
  _first.emplace(std::move(first));
}

AppSrcFeeder::~AppSrcFeeder() {
  _pump.cancel();
  _bridge->feeder = nullptr;
  _bridge->release();
}

void AppSrcFeeder::attach(const std::shared_ptr<AppSrcBridge>& bridge, GstElement* appsrc) {
  // Not random-access (pull) mode: that blocks the streaming thread per range and re-reads.
  const gint64 size = bridge->length ? static_cast<gint64>(*bridge->length) : -1;
  g_object_set(appsrc, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "format", GST_FORMAT_BYTES,
               "size", size, "max-bytes", kQueueBytes, "min-percent", 50u, nullptr);
  bridge->take(appsrc);
  connect(appsrc, "need-data", G_CALLBACK(onNeedDataSignal), bridge);
  connect(appsrc, "enough-data", G_CALLBACK(onEnoughDataSignal), bridge);
  connect(appsrc, "seek-data", G_CALLBACK(onSeekDataSignal), bridge);
}

void AppSrcFeeder::onNeedData() {
  _hungry = true;
  if (!_started) start(0, std::exchange(_first, std::nullopt));
  if (_wake) std::exchange(_wake, std::nullopt)->complete();
}

void AppSrcFeeder::onEnoughData() {
  _hungry = false;
}

void AppSrcFeeder::onSeekData(std::uint64_t offset, std::uint64_t serial) {
  _serial = serial;
  // appsrc flushed what it held and waits for bytes from `offset` on.
  _hungry = true;
  std::optional<platform::StreamingResponse> reuse;
  if (_first && offset == _first->offset) reuse = std::exchange(_first, std::nullopt);
  _first.reset();
  start(offset, std::move(reuse));
}

void AppSrcFeeder::start(std::uint64_t offset,
                         std::optional<platform::StreamingResponse> response) {
  _started = true;
  _pump.cancel();
  _wake.reset();
  _waiting = false;
  _delivered = offset;
  _pump = spawn(pump(_serial, offset, std::move(response)), "streaming source read");
}

Task<void> AppSrcFeeder::untilHungry() {
  while (!_hungry) {
    _wake.emplace();
    Completer<void> wake = *_wake;
    co_await wake;
  }
}

Task<void> AppSrcFeeder::pump(std::uint64_t serial, std::uint64_t offset,
                              std::optional<platform::StreamingResponse> response) {
  std::string failure;
  try {
    if (!response) {
      _waiting = true;
      response.emplace(co_await _source->request(offset, std::nullopt));
    }
    ByteStream stream = std::move(response->stream);
    std::uint64_t position = response->offset;
    while (true) {
      _waiting = false;
      co_await untilHungry();
      _waiting = true;
      std::optional<Bytes> chunk = co_await stream.next();
      _waiting = false;
      if (!chunk) break;
      position += chunk->size();
      _delivered = position;
      if (!chunk->empty() && !_bridge->push(std::move(*chunk), serial)) _hungry = false;
    }
    _bridge->endOfStream(serial);
    co_return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
  }
  _waiting = false;
  _bridge->fail(failure.empty() ? std::string("The stream failed") : failure, serial);
}

}  // namespace hv::media
