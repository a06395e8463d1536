// A WebRTC peer connection and data channel played by the test: what the app sends is seen
// at once, and the test answers with frames as a computer would.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/completer.h"
#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/platform/peer_connection.h"

namespace hv::test {

using nlohmann::json;
using platform::PeerState;

/// An answer frame: the request id, the flags, the payload.
inline Bytes frame(std::int64_t id, std::uint8_t flags, std::string_view payload = {}) {
  // The id goes out as four big-endian bytes ahead of a single flags byte, so id 258 with flags 1
  // becomes 0, 0, 1, 2, 1. The casts keep only the low 32 bits of the id.
  Bytes bytes = {std::uint8_t(id >> 24), std::uint8_t(id >> 16), std::uint8_t(id >> 8),
                 std::uint8_t(id), flags};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// The channel starts closed and opens or closes only when told to. Its listener lists are public,
// so a test can raise an event directly as well as through openNow, deliver and close.
class ScriptedChannel final : public platform::DataChannel {
 public:
  const std::string& label() const override { return _label; }
  bool isOpen() const override { return open; }
  // The computer hook runs inside the send, before control returns to the sender. A hook that
  // delivers its answer directly would reach the app's listeners while the app is still sending,
  // so a hook should post its frames to the scheduler.
  void sendText(const std::string& text) override {
    // Thrown before anything is recorded, so a failed send leaves raw and sent as they were and
    // the hook is not called.
    if (failSends) throw std::runtime_error("the channel broke");
    raw.push_back(text);
    sent.push_back(json::parse(text));
    if (computer) computer(sent.back());
  }
  void sendBinary(const Bytes&) override {}
  std::size_t bufferedAmount() const override { return 0; }
  void close() override {
    // A second close returns here, so listeners hear of a closing once. The flag falls before they
    // are told, and one that asks isOpen gets false.
    if (!open) return;
    open = false;
    closed.notify();
  }
  Subscription onOpen(std::function<void()> listener) override {
    return opened.subscribe(std::move(listener));
  }
  Subscription onText(std::function<void(const std::string&)> listener) override {
    return texts.subscribe(std::move(listener));
  }
  Subscription onBinary(std::function<void(const Bytes&)> listener) override {
    return binaries.subscribe(std::move(listener));
  }
  Subscription onBufferedAmountLow(std::function<void()> listener) override {
    return low.subscribe(std::move(listener));
  }
  Subscription onClose(std::function<void()> listener) override {
    return closed.subscribe(std::move(listener));
  }

  void openNow() {
    open = true;
    opened.notify();
  }
  // Delivers whether or not the channel is open, so the caller decides when a frame makes sense.
  void deliver(const Bytes& bytes) { binaries.notify(bytes); }

  bool open = false;
  bool failSends = false;
  std::vector<std::string> raw;  // as sent, members in their order
  std::vector<json> sent;
  std::function<void(const json&)> computer;
  ListenerList<> opened, closed, low;
  ListenerList<const std::string&> texts;
  ListenerList<const Bytes&> binaries;

 private:
  std::string _label = "hv";
};

// What the test sees of a peer connection; it outlives the connection's own handle.
struct PeerScript {
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  bool gathersForever = false;
  bool opensOnAnswer = true;
  // What the stack says when it cannot take the answer, as webrtcbin's promises do.
  std::optional<std::string> answerFailure;
  bool closed = false;
  std::string remoteSdp;
  PeerState state = PeerState::connecting;
  platform::ConnectedPath path = platform::ConnectedPath::direct;
  ListenerList<PeerState> states;

  void become(PeerState next) {
    // Stored before listeners are told, so one that reads the connection's state sees the new
    // value.
    state = next;
    states.notify(next);
  }
};

class ScriptedPeer final : public platform::PeerConnection {
 public:
  explicit ScriptedPeer(std::shared_ptr<PeerScript> script) : _script(std::move(script)) {}
  std::shared_ptr<platform::DataChannel> createDataChannel(std::string) override {
    // Hands out the same channel on each call and drops the label asked for; label() stays "hv".
    return _script->channel;
  }
  Task<platform::SessionDescription> createOffer() override {
    // Nothing can complete this temporary completer, so the offer never arrives. localDescription
    // still gives its partial offer meanwhile.
    if (_script->gathersForever) co_await Completer<void>();
    co_return platform::SessionDescription{"offer", "v=0 full"};
  }
  std::optional<platform::SessionDescription> localDescription() const override {
    return platform::SessionDescription{"offer", "v=0 partial"};
  }
  Task<platform::SessionDescription> createAnswer(platform::SessionDescription) override {
    co_return platform::SessionDescription{};
  }
  Task<void> acceptAnswer(platform::SessionDescription answer) override {
    // Kept before the failure check, so the test can read the answer even when it is refused.
    _script->remoteSdp = answer.sdp;
    if (_script->answerFailure) throw std::runtime_error(*_script->answerFailure);
    // Opening is posted, so it happens after this call and not within it. The posted function
    // holds its own share of the channel and works even if the peer is gone by then.
    if (_script->opensOnAnswer)
      currentScheduler().post([channel = _script->channel] { channel->openNow(); });
    co_return;
  }
  PeerState state() const override { return _script->state; }
  platform::ConnectedPath connectedPath() const override { return _script->path; }
  Subscription onStateChanged(std::function<void(PeerState)> listener) override {
    return _script->states.subscribe(std::move(listener));
  }
  Subscription onDataChannel(std::function<void(std::shared_ptr<platform::DataChannel>)>) override {
    return {};
  }
  // Only leaves a mark for the test: the channel stays as it is and no state change is announced.
  void close() override { _script->closed = true; }

 private:
  std::shared_ptr<PeerScript> _script;
};

/// Makes scripted peers; the test reaches each through its script.
class ScriptedPeers final : public platform::PeerConnectionFactory {
 public:
  std::unique_ptr<platform::PeerConnection> create(std::vector<std::string>) override {
    auto script = std::make_shared<PeerScript>();
    // The hook looks up the factory's computer at each send, so a test may set or replace it after
    // the connection is made. It holds a bare pointer to the factory, which must outlive sends on
    // its channels.
    script->channel->computer = [this](const json& request) {
      if (computer) computer(request);
    };
    scripts.push_back(script);
    return std::make_unique<ScriptedPeer>(script);
  }
  // The channel of the newest connection. At least one must have been created, since back() on an
  // empty vector is undefined.
  ScriptedChannel& channel() { return *scripts.back()->channel; }

  std::vector<std::shared_ptr<PeerScript>> scripts;
  /// Plays the computer: sees each request sent on any channel.
  std::function<void(const json&)> computer;
};

}  // namespace hv::test
