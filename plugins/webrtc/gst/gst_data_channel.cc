/*
 * Wraps a webrtcbin data channel for use on the loop. `prepare` connects the channel's signals,
 * and `adopt` creates the wrapper and aims those signals at it; from then on a signal becomes a
 * call such as `opened`, `received` or `closed`, which updates two flags and tells the listeners.
 * Sending goes the other way: size and open state are checked first, and failures are thrown. The
 * closed flag is final: nothing here clears it, and messages delivered after it are dropped.
 */
#include "plugins/webrtc/gst/gst_data_channel.h"

#include <stdexcept>
#include <utility>

#include "app/async/diagnostic.h"

namespace hv::webrtc {

using platform::PeerConnectionError;

namespace {

constexpr const char* kNotOpen = "The data channel isn’t open.";

// The handlers run on webrtcbin's threads: they copy what the signal carries and hand it
// to the loop, nothing more.
const ChannelSignals& signalsOf(gpointer data) {
  return *static_cast<ChannelSignals*>(data);
}

void onOpenSignal(GstWebRTCDataChannel*, gpointer data) {
  const CallbackData scope(data);
  signalsOf(data).deliver([](GstDataChannel& channel) { channel.opened(); });
}

void onCloseSignal(GstWebRTCDataChannel*, gpointer data) {
  const CallbackData scope(data);
  signalsOf(data).deliver([](GstDataChannel& channel) { channel.closed(); });
}

// The text is taken out here because the error belongs to whoever emits the signal. An error is
// only printed, and only while the channel is open; it neither closes the channel nor reaches a
// listener.
void onErrorSignal(GstWebRTCDataChannel*, GError* error, gpointer data) {
  const CallbackData scope(data);
  std::string message = platform::errorMessage(error);
  signalsOf(data).deliver([message = std::move(message)](GstDataChannel& channel) {
    if (channel.isOpen())
      printDiagnostic("Data channel " + channel.label() + " failed: " + message);
  });
}

void onTextSignal(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  const CallbackData scope(data);
  // A null text is delivered as an empty message.
  signalsOf(data).deliver(
      [text = std::string(text ? text : "")](GstDataChannel& channel) { channel.received(text); });
}

void onBinarySignal(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  const CallbackData scope(data);
  Bytes copy;
  // Null bytes leave `copy` empty, and the empty message is still delivered.
  if (bytes) {
    gsize size = 0;
    const auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    copy.assign(start, start + size);
  }
  signalsOf(data).deliver(
      [copy = std::move(copy)](GstDataChannel& channel) { channel.received(copy); });
}

void onBufferedAmountLowSignal(GstWebRTCDataChannel*, gpointer data) {
  const CallbackData scope(data);
  signalsOf(data).deliver([](GstDataChannel& channel) { channel.bufferedAmountFell(); });
}

}  // namespace

void GstDataChannel::prepare(GstWebRTCDataChannel* channel, const ChannelSignals& signals) {
  // The threshold decides when "on-buffered-amount-low" fires. At its default of zero, senders
  // would hear only once the buffer had run dry.
  g_object_set(channel, "buffered-amount-low-threshold",
               static_cast<guint64>(platform::kBufferedAmountLowThreshold), nullptr);
  connectBoxed(channel, "on-open", G_CALLBACK(onOpenSignal), signals);
  connectBoxed(channel, "on-close", G_CALLBACK(onCloseSignal), signals);
  connectBoxed(channel, "on-error", G_CALLBACK(onErrorSignal), signals);
  connectBoxed(channel, "on-message-string", G_CALLBACK(onTextSignal), signals);
  connectBoxed(channel, "on-message-data", G_CALLBACK(onBinarySignal), signals);
  connectBoxed(channel, "on-buffered-amount-low", G_CALLBACK(onBufferedAmountLowSignal), signals);
}

std::shared_ptr<GstDataChannel> GstDataChannel::adopt(
    platform::GObjectPtr<GstWebRTCDataChannel> channel, const ChannelSignals& signals) {
  auto adopted = std::make_shared<GstDataChannel>(std::move(channel));
  // Aimed only after the constructor has read the label and state, so delivered signals meet a
  // finished object.
  signals.aim(adopted);
  return adopted;
}

// A channel the other side made may be open before the loop hears of it.
GstDataChannel::GstDataChannel(platform::GObjectPtr<GstWebRTCDataChannel> channel)
    : _channel(std::move(channel)) {
  gchar* label = nullptr;
  GstWebRTCDataChannelState state{};
  // If the channel is already open here, `opened` returns early on a late signal and open
  // listeners are not called. Whoever adopts a channel must therefore check `isOpen` too.
  g_object_get(_channel.get(), "label", &label, "ready-state", &state, nullptr);
  // Frees the label at the end of the constructor, after `_label` has copied it.
  const platform::GCharPtr owned(label);
  _label = label ? label : "";
  _open = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  _closed = state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
}

void GstDataChannel::sendText(const std::string& text) {
  _checkSendable(text.size());
  GError* error = nullptr;
  const bool sent = gst_webrtc_data_channel_send_string_full(_channel.get(), text.c_str(), &error);
  // Takes the error over before the throw, so it is freed on that path as well, after its message
  // has been read.
  const platform::GErrorPtr owned(error);
  if (!sent) throw PeerConnectionError(platform::errorMessage(error, kNotOpen));
}

void GstDataChannel::sendBinary(const Bytes& data) {
  _checkSendable(data.size());
  // g_bytes_new copies the data, so the caller may change or drop its buffer after the call.
  const platform::GBytesPtr bytes(g_bytes_new(data.data(), data.size()));
  GError* error = nullptr;
  const bool sent = gst_webrtc_data_channel_send_data_full(_channel.get(), bytes.get(), &error);
  const platform::GErrorPtr owned(error);
  if (!sent) throw PeerConnectionError(platform::errorMessage(error, kNotOpen));
}

// Size is checked before the open state, so an empty message throws length_error even on a closed
// channel. A message of exactly kMaxMessageSize bytes passes; one byte more does not.
void GstDataChannel::_checkSendable(std::size_t size) const {
  assertOnLoopThread();
  // webrtcbin sends an empty message as an error that ends the channel's stream.
  if (size == 0 || size > platform::kMaxMessageSize)
    throw std::length_error("a data channel message of " + std::to_string(size) +
                            " bytes would break the channel");
  if (!_open) throw PeerConnectionError(kNotOpen);
}

std::size_t GstDataChannel::bufferedAmount() const {
  // Read from the channel on each call; nothing is cached here.
  guint64 amount = 0;
  g_object_get(_channel.get(), "buffered-amount", &amount, nullptr);
  return static_cast<std::size_t>(amount);
}

void GstDataChannel::close() {
  // Only asks for the close. The flags change and listeners hear of it when the "on-close" signal
  // has been delivered to `closed`.
  if (!_closed) gst_webrtc_data_channel_close(_channel.get());
}

// Nothing is replayed: a listener added after the channel opened isn't called for that opening.
// The same holds for the other subscriptions below.
Subscription GstDataChannel::onOpen(std::function<void()> listener) {
  return _openListeners.subscribe(std::move(listener));
}

Subscription GstDataChannel::onText(std::function<void(const std::string&)> listener) {
  return _textListeners.subscribe(std::move(listener));
}

Subscription GstDataChannel::onBinary(std::function<void(const Bytes&)> listener) {
  return _binaryListeners.subscribe(std::move(listener));
}

Subscription GstDataChannel::onBufferedAmountLow(std::function<void()> listener) {
  return _lowListeners.subscribe(std::move(listener));
}

Subscription GstDataChannel::onClose(std::function<void()> listener) {
  return _closeListeners.subscribe(std::move(listener));
}

// Marks the channel closed without telling listeners. A close signal delivered later finds
// `_closed` set and returns, so `onClose` listeners stay silent, and messages still on their way
// are dropped.
void GstDataChannel::endQuietly() {
  _open = false;
  _closed = true;
}

void GstDataChannel::opened() {
  // Makes a repeated open harmless, and keeps one that is delivered after the close from reviving
  // the channel.
  if (_open || _closed) return;
  _open = true;
  _openListeners.notify();
}

void GstDataChannel::closed() {
  if (_closed) return;
  // The flags change before the listeners run, so a send from a close listener is refused by
  // `_checkSendable`.
  endQuietly();
  _closeListeners.notify();
}

// webrtcbin reports the open on one thread and messages on another, so the first message
// can overtake the open it follows: it opens the channel first.
void GstDataChannel::received(const std::string& text) {
  opened();
  // Checked after `opened`, because an open listener may itself have ended the channel.
  if (!_closed) _textListeners.notify(text);
}

void GstDataChannel::received(const Bytes& data) {
  // As with text, a binary message that overtakes the open signal runs the open listeners first.
  opened();
  if (!_closed) _binaryListeners.notify(data);
}

void GstDataChannel::bufferedAmountFell() {
  // A signal that was still queued when the channel closed must not prompt listeners to send more.
  if (!_closed) _lowListeners.notify();
}

}  // namespace hv::webrtc
