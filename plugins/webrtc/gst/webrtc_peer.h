// One webrtcbin and what the loop knows of it.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/async_event.h"
#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/peer_connection.h"
#include "plugins/webrtc/gst/gst_data_channel.h"
#include "plugins/webrtc/gst/ice_settings.h"
#include "plugins/webrtc/gst/loop_gate.h"
#include "plugins/webrtc/gst/promise_reply.h"

namespace hv::webrtc {

/// A webrtcbin in a pipeline of its own, and the loop's view of it: connection state,
/// gathering, negotiation steps and channels. webrtcbin signals on its own threads; every
/// signal reaches this object on the loop through its gate, in order, until `close`.
/// The negotiation tasks hold the object while they run, so closing it (or dropping the
/// handle that owns it) while they wait makes them fail instead of resuming into nothing.
/// Loop thread only.
class WebRtcPeer : public std::enable_shared_from_this<WebRtcPeer> {
 public:
  /// Starts a webrtcbin with `ice`; `running` counts webrtcbins not yet taken down.
  static std::shared_ptr<WebRtcPeer> start(const IceSettings& ice,
                                           std::shared_ptr<std::atomic<int>> running);
  WebRtcPeer(platform::GObjectPtr<GstElement> pipeline, GstElement* webrtcbin,
             std::shared_ptr<std::atomic<int>> running);
  ~WebRtcPeer();
  WebRtcPeer(const WebRtcPeer&) = delete;
  WebRtcPeer& operator=(const WebRtcPeer&) = delete;

  std::shared_ptr<GstDataChannel> createDataChannel(const std::string& label);
  static Task<platform::SessionDescription> offer(std::shared_ptr<WebRtcPeer> self);
  static Task<platform::SessionDescription> answer(std::shared_ptr<WebRtcPeer> self,
                                                   platform::SessionDescription offer);
  static Task<void> accept(std::shared_ptr<WebRtcPeer> self, platform::SessionDescription answer);
  /// The path of the candidate pair the ICE agent selected.
  platform::ConnectedPath connectedPath() const;
  std::optional<platform::SessionDescription> localDescription() const;
  platform::PeerState state() const { return _state; }
  Subscription onStateChanged(std::function<void(platform::PeerState)> listener);
  Subscription onDataChannel(std::function<void(std::shared_ptr<platform::DataChannel>)> listener);
  void close();

  // webrtcbin's events, on the loop.
  void connectionStateChanged(GstWebRTCPeerConnectionState state);
  void gatheringStateChanged(GstWebRTCICEGatheringState state);
  void channelArrived(platform::GObjectPtr<GstWebRTCDataChannel> channel,
                      const ChannelSignals& signals);

 private:
  void _connectSignals();
  /// Emits `action` with `argument` and a promise; waits for webrtcbin's reply.
  Task<PromiseReply> _ask(const char* action, gpointer argument);
  /// Sets the local or remote description (`action`) of `type` from SDP text.
  Task<void> _describe(const char* action, GstWebRTCSDPType type, const std::string& sdp);
  Task<platform::SessionDescription> _gathered();
  /// Waits for the next event; fails once the connection is closed.
  Task<void> _nextEvent();
  void _remember(const std::shared_ptr<GstDataChannel>& channel,
                 platform::GObjectPtr<GstWebRTCDataChannel> object);

  std::shared_ptr<LoopGate> _gate;
  platform::GObjectPtr<GstElement> _pipeline;
  GstElement* _webrtcbin;  // held by the pipeline; null once closed
  std::shared_ptr<std::atomic<int>> _running;
  platform::PeerState _state = platform::PeerState::connecting;
  bool _gatheringComplete = false;
  bool _closed = false;
  // Every channel, to close with the connection; the loop sides the application holds.
  std::vector<platform::GObjectPtr<GstWebRTCDataChannel>> _channelObjects;
  std::vector<std::weak_ptr<GstDataChannel>> _channels;
  AsyncEvent _events;
  ListenerList<platform::PeerState> _stateListeners;
  ListenerList<std::shared_ptr<platform::DataChannel>> _channelListeners;
};

}  // namespace hv::webrtc
