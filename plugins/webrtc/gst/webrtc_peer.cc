#include "plugins/webrtc/gst/webrtc_peer.h"

#include <nice/agent.h>

#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "plugins/webrtc/gst/ice_settings.h"
#include "plugins/webrtc/gst/peer_teardown.h"

namespace hv::webrtc {

using platform::PeerConnectionError;
using platform::PeerState;
using platform::SessionDescription;

namespace {

constexpr const char* kClosed = "The peer connection is closed.";
constexpr const char* kNoWebRtc =
    "GStreamer’s WebRTC elements are missing (gstreamer1.0-plugins-bad, gstreamer1.0-nice).";
constexpr const char* kUnreadableSdp = "The session description can’t be read.";
constexpr const char* kNoDataChannel = "The session description has no data channel.";

// The signal box of a channel webrtcbin prepared, kept on the channel until its loop side
// is made.
GQuark preparedQuark() {
  static const GQuark quark = g_quark_from_static_string("hv-webrtc-prepared-channel");
  return quark;
}

// Several webrtcbin states share one result: both new and connecting become `connecting`, through
// the default case.
PeerState peerState(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerState::closed;
    default:
      return PeerState::connecting;
  }
}

using PeerSignals = SignalBox<WebRtcPeer>;

// The handlers run on webrtcbin's threads: they read what changed and hand it to the loop.
const PeerSignals& signalsOf(gpointer data) {
  return *static_cast<PeerSignals*>(data);
}

void onConnectionStateSignal(GstElement* webrtcbin, GParamSpec*, gpointer data) {
  const CallbackData scope(data);
  // The value is read here and travels with the call, so the loop sees the state as it was at this
  // signal, even if webrtcbin has moved on by then.
  GstWebRTCPeerConnectionState state{};
  g_object_get(webrtcbin, "connection-state", &state, nullptr);
  signalsOf(data).deliver([state](WebRtcPeer& peer) { peer.connectionStateChanged(state); });
}

void onGatheringStateSignal(GstElement* webrtcbin, GParamSpec*, gpointer data) {
  const CallbackData scope(data);
  GstWebRTCICEGatheringState state{};
  g_object_get(webrtcbin, "ice-gathering-state", &state, nullptr);
  signalsOf(data).deliver([state](WebRtcPeer& peer) { peer.gatheringStateChanged(state); });
}

// Comes before the channel is used, so its signals are connected before any of them fires.
// Its loop side is made by the caller of create-data-channel for a channel of this side, on
// on-data-channel for one the other side made.
void onPrepareDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gboolean,
                                gpointer data) {
  const CallbackData scope(data);
  // This box has the gate but no target yet. The copy kept on the channel and those given to its
  // handlers share one link, so aiming the kept one later aims them all.
  const ChannelSignals channelSignals(signalsOf(data).gate());
  auto* kept = new ChannelSignals(channelSignals);
  handOver(kept);
  // If nobody takes the box, it is freed with the channel.
  g_object_set_qdata_full(G_OBJECT(channel), preparedQuark(), kept, [](gpointer box) {
    takeOver(box);
    delete static_cast<ChannelSignals*>(box);
  });
  GstDataChannel::prepare(channel, channelSignals);
}

// Stealing removes the box from the channel without running its destroy function, so ownership
// passes to the caller. A second call for the same channel gets null.
std::unique_ptr<ChannelSignals> takePrepared(GstWebRTCDataChannel* channel) {
  auto* kept =
      static_cast<ChannelSignals*>(g_object_steal_qdata(G_OBJECT(channel), preparedQuark()));
  takeOver(kept);
  return std::unique_ptr<ChannelSignals>(kept);
}

// The other side's channel is known (label, protocol) from here on. Its messages come on
// the thread that emits this, so none can reach the loop before it.
void onDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  const CallbackData scope(data);
  const auto channelSignals = takePrepared(channel);
  if (!channelSignals) return;
  // The signal only lends the channel, and the posted call outlives the emission, so it needs a
  // reference of its own.
  auto held = platform::GObjectPtr<GstWebRTCDataChannel>::ref(channel);
  signalsOf(data).deliver([held, channelSignals = *channelSignals](WebRtcPeer& peer) {
    peer.channelArrived(held, channelSignals);
  });
}

// Looks for an "m=application" section, the kind that carries data channels. An SDP with only
// audio and video gives false.
bool hasApplicationMedia(const GstSDPMessage* message) {
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i)
    if (const gchar* media = gst_sdp_media_get_media(gst_sdp_message_get_media(message, i));
        media && std::string_view(media) == "application")
      return true;
  return false;
}

gboolean reportBusError(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const platform::GErrorPtr owned(error);
    printDiagnostic("Peer connection error: " + platform::errorMessage(error));
  }
  // Keeps the watch installed for further messages; `close` removes it.
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::shared_ptr<WebRtcPeer> WebRtcPeer::start(const IceSettings& ice,
                                              std::shared_ptr<std::atomic<int>> running) {
  GstElement* webrtcbin = gst_element_factory_make("webrtcbin", nullptr);
  if (!webrtcbin) throw PeerConnectionError(kNoWebRtc);
  // A new pipeline comes with a floating reference; sinking it makes it one that the pointer owns.
  platform::GObjectPtr<GstElement> pipeline(
      GST_ELEMENT(g_object_ref_sink(gst_pipeline_new(nullptr))));
  // The bin takes over webrtcbin's floating reference. The plain `_webrtcbin` pointer is therefore
  // good for as long as the pipeline is held.
  gst_bin_add(GST_BIN(pipeline.get()), webrtcbin);
  g_object_set(webrtcbin, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // May throw for an address that can't be used. No peer exists yet, so nothing has been counted
  // and dropping the pipeline is enough.
  ice.applyTo(webrtcbin);
  auto peer = std::make_shared<WebRtcPeer>(std::move(pipeline), webrtcbin, std::move(running));
  // Done after construction because `weak_from_this` is empty inside the constructor, and before
  // PLAYING so that no state change is missed.
  peer->_connectSignals();
  if (gst_element_set_state(peer->_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The peer is already counted as running, so even a failed start goes through the teardown,
    // which lowers the count. The destructor's own `close` then does nothing.
    peer->close();
    throw PeerConnectionError(kNoWebRtc);
  }
  return peer;
}

// Must run on the loop thread: the gate is bound to the scheduler current here, and everything
// webrtcbin reports is posted to it.
WebRtcPeer::WebRtcPeer(platform::GObjectPtr<GstElement> pipeline, GstElement* webrtcbin,
                       std::shared_ptr<std::atomic<int>> running)
    : _gate(std::make_shared<LoopGate>(currentScheduler())),
      _pipeline(std::move(pipeline)),
      _webrtcbin(webrtcbin),
      _running(std::move(running)) {
  ++*_running;
}

WebRtcPeer::~WebRtcPeer() {
  close();
}

void WebRtcPeer::_connectSignals() {
  // The handlers hold the peer weakly, so signals connected to webrtcbin don't keep it alive.
  const PeerSignals signals(_gate, weak_from_this());
  connectBoxed(_webrtcbin, "notify::connection-state", G_CALLBACK(onConnectionStateSignal),
               signals);
  connectBoxed(_webrtcbin, "notify::ice-gathering-state", G_CALLBACK(onGatheringStateSignal),
               signals);
  connectBoxed(_webrtcbin, "prepare-data-channel", G_CALLBACK(onPrepareDataChannelSignal), signals);
  connectBoxed(_webrtcbin, "on-data-channel", G_CALLBACK(onDataChannelSignal), signals);
  GstBus* bus = gst_element_get_bus(_pipeline.get());
  gst_bus_add_watch(bus, reportBusError, nullptr);
  gst_object_unref(bus);
}

std::shared_ptr<GstDataChannel> WebRtcPeer::createDataChannel(const std::string& label) {
  assertOnLoopThread();
  if (_closed) throw PeerConnectionError(kClosed);
  GstStructure* options =
      gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, "protocol", G_TYPE_STRING,
                        "sctp", "negotiated", G_TYPE_BOOLEAN, FALSE, nullptr);
  GstWebRTCDataChannel* made = nullptr;
  g_signal_emit_by_name(_webrtcbin, "create-data-channel", label.c_str(), options, &made);
  gst_structure_free(options);
  if (!made) throw PeerConnectionError(kClosed);
  platform::GObjectPtr<GstWebRTCDataChannel> object(made);
  // webrtcbin emits prepare-data-channel while it handles create-data-channel, so the box is
  // already on the channel when the emission returns.
  const auto signals = takePrepared(made);
  if (!signals) throw std::logic_error("webrtcbin made a data channel without preparing it");
  auto channel = GstDataChannel::adopt(object, *signals);
  _remember(channel, std::move(object));
  return channel;
}

void WebRtcPeer::channelArrived(platform::GObjectPtr<GstWebRTCDataChannel> object,
                                const ChannelSignals& signals) {
  // A call posted before the gate closed can still run afterwards, hence this check.
  if (_closed) return;
  auto channel = GstDataChannel::adopt(object, signals);
  // Remembered before the listeners hear of it, so a listener that closes the connection at once
  // also ends this channel.
  _remember(channel, std::move(object));
  _channelListeners.notify(channel);
}

// The two lists differ in what they hold: loop sides are weak and expired ones are pruned here,
// while the webrtcbin objects are owned until `close` gives them to the teardown.
void WebRtcPeer::_remember(const std::shared_ptr<GstDataChannel>& channel,
                           platform::GObjectPtr<GstWebRTCDataChannel> object) {
  std::erase_if(_channels, [](const auto& known) { return known.expired(); });
  _channels.push_back(channel);
  _channelObjects.push_back(std::move(object));
}

// `self` is taken by value, so the coroutine's frame keeps the peer alive while it is suspended.
// The peer can still be closed meanwhile, which ends the wait with an exception.
Task<SessionDescription> WebRtcPeer::offer(std::shared_ptr<WebRtcPeer> self) {
  const PromiseReply made = co_await self->_ask("create-offer", nullptr);
  co_await self->_describe("set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, made.sdp);
  // Setting the local description starts gathering, so the wait for candidates comes last.
  co_return co_await self->_gathered();
}

Task<SessionDescription> WebRtcPeer::answer(std::shared_ptr<WebRtcPeer> self,
                                            SessionDescription offer) {
  // The remote offer has to be in place first, since the answer is made from it.
  co_await self->_describe("set-remote-description", GST_WEBRTC_SDP_TYPE_OFFER, offer.sdp);
  const PromiseReply made = co_await self->_ask("create-answer", nullptr);
  co_await self->_describe("set-local-description", GST_WEBRTC_SDP_TYPE_ANSWER, made.sdp);
  co_return co_await self->_gathered();
}

Task<void> WebRtcPeer::accept(std::shared_ptr<WebRtcPeer> self, SessionDescription answer) {
  co_await self->_describe("set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, answer.sdp);
}

Task<PromiseReply> WebRtcPeer::_ask(const char* action, gpointer argument) {
  if (_closed) throw PeerConnectionError(kClosed);
  // Shared between this frame and the callback, so a reply that comes after the task was dropped
  // still has somewhere to go.
  auto reply = std::make_shared<std::optional<PromiseReply>>();
  auto deliver = [peer = weak_from_this(), reply](PromiseReply answered) {
    *reply = std::move(answered);
    // `_events` wakes all waiters, for replies and gathering changes alike. Each waiter therefore
    // tests its own condition again, as the loop below does with `*reply`. Testing before the
    // first wait also covers a reply that is already there.
    if (auto alive = peer.lock()) alive->_events.notifyAll();
  };
  GstPromise* promise = promiseThroughGate(_gate, std::move(deliver));
  g_signal_emit_by_name(_webrtcbin, action, argument, promise);
  // Drops only this side's reference; webrtcbin holds its own until it has replied.
  gst_promise_unref(promise);
  while (!*reply) co_await _nextEvent();
  if (!(*reply)->error.empty()) throw PeerConnectionError((*reply)->error);
  co_return std::move(**reply);
}

Task<void> WebRtcPeer::_describe(const char* action, GstWebRTCSDPType type,
                                 const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) {
    // Parsing can fail with a message already allocated.
    if (message) gst_sdp_message_free(message);
    throw PeerConnectionError(kUnreadableSdp);
  }
  // webrtcbin takes a description without one, and then never ends gathering.
  if (!hasApplicationMedia(message)) {
    gst_sdp_message_free(message);
    throw PeerConnectionError(kNoDataChannel);
  }
  // The description takes over the message, so from here one free covers both. It lives in this
  // frame until the step has been answered.
  const std::unique_ptr<GstWebRTCSessionDescription, void (*)(GstWebRTCSessionDescription*)>
      description(gst_webrtc_session_description_new(type, message),
                  gst_webrtc_session_description_free);
  co_await _ask(action, description.get());
}

// The description is complete once gathering is: every candidate is in it.
Task<SessionDescription> WebRtcPeer::_gathered() {
  while (!_gatheringComplete) co_await _nextEvent();
  // Empty if webrtcbin has no local description to give, in which case the task fails like one on
  // a closed peer.
  auto description = localDescription();
  if (!description) throw PeerConnectionError(kClosed);
  co_return std::move(*description);
}

// Checks on both sides of the wait. Before it, because a closed peer may never notify again; after
// it, because `close` itself wakes the waiters and they must not go on to use webrtcbin.
Task<void> WebRtcPeer::_nextEvent() {
  if (_closed) throw PeerConnectionError(kClosed);
  co_await _events.wait();
  if (_closed) throw PeerConnectionError(kClosed);
}

std::optional<SessionDescription> WebRtcPeer::localDescription() const {
  // `_webrtcbin` is null once closed, so this has to come before the property is read.
  if (_closed) return std::nullopt;
  GstWebRTCSessionDescription* description = nullptr;
  g_object_get(_webrtcbin, "local-description", &description, nullptr);
  if (!description) return std::nullopt;
  const platform::GCharPtr sdp(gst_sdp_message_as_text(description->sdp));
  // Both strings are copied here, before the description and the text are freed.
  SessionDescription local{gst_webrtc_sdp_type_to_string(description->type), sdp.get()};
  gst_webrtc_session_description_free(description);
  return local;
}

// webrtcbin reports no statistics for a connection that carries data channels only, so the
// pair is read from the ICE agent: with everything bundled, one stream of one component.
platform::ConnectedPath WebRtcPeer::connectedPath() const {
  if (_closed) return platform::ConnectedPath::unknown;
  const auto agentRef = niceAgentOf(_webrtcbin);
  if (!agentRef) return platform::ConnectedPath::unknown;
  NiceAgent* agent = NICE_AGENT(agentRef.get());
  constexpr guint kMostStreams = 8;
  for (guint stream = 1; stream <= kMostStreams; ++stream) {
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    if (!nice_agent_get_selected_pair(agent, stream, NICE_COMPONENT_TYPE_RTP, &local, &remote))
      continue;
    const bool relayed =
        local->type == NICE_CANDIDATE_TYPE_RELAYED || remote->type == NICE_CANDIDATE_TYPE_RELAYED;
    return relayed ? platform::ConnectedPath::relayed : platform::ConnectedPath::direct;
  }
  return platform::ConnectedPath::unknown;
}

Subscription WebRtcPeer::onStateChanged(std::function<void(PeerState)> listener) {
  return _stateListeners.subscribe(std::move(listener));
}

Subscription WebRtcPeer::onDataChannel(
    std::function<void(std::shared_ptr<platform::DataChannel>)> listener) {
  return _channelListeners.subscribe(std::move(listener));
}

void WebRtcPeer::connectionStateChanged(GstWebRTCPeerConnectionState state) {
  const PeerState mapped = peerState(state);
  // States that map to the same value are not reported twice: going from new to connecting changes
  // nothing for the listeners.
  if (_closed || mapped == _state) return;
  _state = mapped;
  _stateListeners.notify(mapped);
}

void WebRtcPeer::gatheringStateChanged(GstWebRTCICEGatheringState state) {
  // Set anew on each change, so it falls back to false if gathering starts again.
  _gatheringComplete = state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
  _events.notifyAll();
}

void WebRtcPeer::close() {
  // A second call returns even before the thread check. The destructor relies on this when the
  // peer was closed explicitly.
  if (_closed) return;
  assertOnLoopThread();
  // Set before anything is ended or woken, so code that runs from here on already finds the peer
  // closed.
  _closed = true;
  _state = PeerState::closed;
  // Shut first, so webrtcbin's threads can post nothing more while the rest is taken apart.
  _gate->close();
  for (const auto& known : _channels)
    if (auto channel = known.lock()) channel->endQuietly();
  GstBus* bus = gst_element_get_bus(_pipeline.get());
  gst_bus_remove_watch(bus);
  gst_object_unref(bus);
  _webrtcbin = nullptr;
  // The pipeline and channel objects move to the worker, leaving none here. The counter is only
  // shared, and falls when the worker is done.
  tearDownAway(std::move(_pipeline), std::move(_channelObjects), _running);
  // Wakes tasks waiting for a reply or for gathering; `_nextEvent` then throws in each.
  _events.notifyAll();
}

}  // namespace hv::webrtc
