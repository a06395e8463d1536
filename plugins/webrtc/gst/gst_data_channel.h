// A data channel of webrtcbin, as the application sees it.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>

#include "app/async/listeners.h"
#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/peer_connection.h"
#include "plugins/webrtc/gst/loop_gate.h"

namespace hv::webrtc {

class GstDataChannel;

/// What the signal handlers of one channel hold: they report to its loop side, made when
/// the loop first hears of the channel.
using ChannelSignals = SignalBox<GstDataChannel>;

/// One GstWebRTCDataChannel. Its events come from webrtcbin's threads through the
/// connection's gate, in the order they happened; the loop side keeps the open and closed
/// state, so an open that is reported twice is heard once and nothing is heard after the
/// close. Loop thread only, except `prepare`.
class GstDataChannel final : public platform::DataChannel,
                             public std::enable_shared_from_this<GstDataChannel> {
 public:
  /// Configures a channel that webrtcbin has just made, before it is used, and connects
  /// its signals to `signals`, which `adopt` points at the loop side. Any thread.
  static void prepare(GstWebRTCDataChannel* channel, const ChannelSignals& signals);
  /// The loop side of a prepared channel; from now on its events reach it.
  static std::shared_ptr<GstDataChannel> adopt(platform::GObjectPtr<GstWebRTCDataChannel> channel,
                                               const ChannelSignals& signals);

  explicit GstDataChannel(platform::GObjectPtr<GstWebRTCDataChannel> channel);

  const std::string& label() const override { return _label; }
  bool isOpen() const override { return _open; }
  void sendText(const std::string& text) override;
  void sendBinary(const Bytes& data) override;
  std::size_t bufferedAmount() const override;
  void close() override;
  Subscription onOpen(std::function<void()> listener) override;
  Subscription onText(std::function<void(const std::string&)> listener) override;
  Subscription onBinary(std::function<void(const Bytes&)> listener) override;
  Subscription onBufferedAmountLow(std::function<void()> listener) override;
  Subscription onClose(std::function<void()> listener) override;

  /// The connection closed: the channel is closed too, without a word to its listeners.
  void endQuietly();

  // The channel's events, on the loop.
  void opened();
  void closed();
  void received(const std::string& text);
  void received(const Bytes& data);
  void bufferedAmountFell();

 private:
  void _checkSendable(std::size_t size) const;

  platform::GObjectPtr<GstWebRTCDataChannel> _channel;
  std::string _label;
  bool _open = false;
  bool _closed = false;
  ListenerList<> _openListeners;
  ListenerList<const std::string&> _textListeners;
  ListenerList<const Bytes&> _binaryListeners;
  ListenerList<> _lowListeners;
  ListenerList<> _closeListeners;
};

}  // namespace hv::webrtc
