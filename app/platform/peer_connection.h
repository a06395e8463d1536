// A WebRTC peer connection with data channels (full SDP after gathering, no trickle).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/task.h"

namespace hv::platform {

/// The largest message a data channel carries, in bytes; larger ones would break the channel.
inline constexpr std::size_t kMaxMessageSize = 65'536;
/// `onBufferedAmountLow` is heard when the buffered amount falls to this or below.
inline constexpr std::size_t kBufferedAmountLowThreshold = 64 * 1024;
/// How much a sender lets queue before it waits for `onBufferedAmountLow`: enough to keep
/// the channel busy while the low mark is being reported.
inline constexpr std::size_t kSendHighWater = 256 * 1024;

/// A failure of the peer connection or of a data channel: a negotiation that was refused,
/// a send on a channel that is not open, a connection closed while an operation waited.
class PeerConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One ordered, fully reliable data channel (protocol "sctp", negotiated in band). Loop
/// thread only; listeners are called on the loop. Once the channel or its peer connection
/// is closed, no listener is called again.
class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual const std::string& label() const = 0;
  /// True from the open event until the close. A channel handed over by `onDataChannel` may
  /// already be open: its `onOpen` is then never heard.
  virtual bool isOpen() const = 0;
  /// Queues a message without waiting. Throws `std::length_error` for an empty message or
  /// one above `kMaxMessageSize` bytes (either would break the channel), and
  /// `PeerConnectionError` when the channel is not open or refuses it.
  virtual void sendText(const std::string& text) = 0;
  virtual void sendBinary(const Bytes& data) = 0;
  /// Bytes queued by sends and not yet handed to the network, as of now.
  virtual std::size_t bufferedAmount() const = 0;
  /// Starts closing; the other side hears `onClose`, and so does this one when it is done.
  virtual void close() = 0;
  virtual Subscription onOpen(std::function<void()> listener) = 0;
  virtual Subscription onText(std::function<void(const std::string&)> listener) = 0;
  virtual Subscription onBinary(std::function<void(const Bytes&)> listener) = 0;
  /// Heard when the buffered amount falls to `kBufferedAmountLowThreshold` or below.
  virtual Subscription onBufferedAmountLow(std::function<void()> listener) = 0;
  virtual Subscription onClose(std::function<void()> listener) = 0;
};

struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sdp;
};

enum class PeerState { connecting, connected, disconnected, failed, closed };

/// The way a connected pair of candidates goes: straight between the two sides (also
/// through the addresses their NATs gave them), or through a TURN server.
enum class ConnectedPath { unknown, direct, relayed };

/// A TURN server and the credentials it takes.
struct TurnServer {
  /// "turn:host[:port][?transport=udp|tcp]" or "turns:host[:port]".
  std::string uri;
  std::string username;
  std::string password;
};

/// Where a connection finds its addresses. ICE prefers direct pairs; a relayed one is used
/// only when no direct pair works.
struct IceServers {
  /// "stun:host:port" entries. A connection asks one of them: the entry at `stunIndex`
  /// (taken modulo the count). A caller whose last connection found no public address
  /// (`hasPublicAddress` false) gives the next index to the next one.
  std::vector<std::string> stun;
  std::size_t stunIndex = 0;
  /// Every one is used. A UDP TURN server also reports the public address, so with one
  /// the STUN servers may be left unasked.
  std::vector<TurnServer> turn;
};

/// Whether `description` carries a candidate of a public address that a STUN server
/// reported (a server-reflexive one).
inline bool hasPublicAddress(const SessionDescription& description) {
  return description.sdp.find(" typ srflx") != std::string::npos;
}

/// One peer connection, negotiated once: the offering side makes its channels, then
/// `createOffer` and later `acceptAnswer`; the answering side calls `createAnswer` and
/// receives the channels through `onDataChannel`. Loop thread only; listeners are called on
/// the loop. Closing or destroying it is safe at any moment, also while one of its tasks
/// waits or has been abandoned: waiting tasks then fail with `PeerConnectionError`, and no
/// listener of it or of its channels is called again.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  /// Makes a channel; the offering side makes its channels before `createOffer`.
  virtual std::shared_ptr<DataChannel> createDataChannel(std::string label) = 0;
  /// The local offer, with every gathered candidate in it: completes when gathering ends.
  /// Gathering has no time limit of its own; abandoning the wait is safe, and a caller that
  /// stops waiting goes on with `localDescription()`.
  virtual Task<SessionDescription> createOffer() = 0;
  /// The local offer or answer as it stands, with the candidates gathered so far; none
  /// before one was made.
  virtual std::optional<SessionDescription> localDescription() const = 0;
  /// Takes the other side's offer and gives the answer, complete as `createOffer` is.
  virtual Task<SessionDescription> createAnswer(SessionDescription offer) = 0;
  virtual Task<void> acceptAnswer(SessionDescription answer) = 0;
  virtual PeerState state() const = 0;
  virtual Subscription onStateChanged(std::function<void(PeerState)> listener) = 0;
  /// The path of the pair of candidates in use now: unknown while none is selected (before
  /// it connects, after it closes) or when the facility cannot tell.
  virtual ConnectedPath connectedPath() const { return ConnectedPath::unknown; }
  /// Channels the other side made, once each.
  virtual Subscription onDataChannel(
      std::function<void(std::shared_ptr<DataChannel>)> listener) = 0;
  /// Ends the connection and its channels: the other side hears its channels close. Quiet:
  /// no listener hears it. Harmless when already closed.
  virtual void close() = 0;
};

class PeerConnectionFactory {
 public:
  static constexpr const char* kFacility = "peer-connection";
  virtual ~PeerConnectionFactory() = default;
  /// A new connection that finds its addresses through `stunServers` ("stun:host:port"
  /// entries; none when empty). Throws `std::invalid_argument` for an entry of another form.
  virtual std::unique_ptr<PeerConnection> create(std::vector<std::string> stunServers) = 0;
  /// A new connection on `servers`; throws `std::invalid_argument` for an entry of
  /// another form. This form of the facility takes no TURN server: it makes a connection on
  /// the chosen STUN server, and throws `std::invalid_argument` when TURN servers are given.
  virtual std::unique_ptr<PeerConnection> create(const IceServers& servers) {
    if (!servers.turn.empty())
      throw std::invalid_argument("this peer connection facility can’t use TURN servers");
    if (servers.stun.empty()) return create(std::vector<std::string>{});
    return create(std::vector<std::string>{servers.stun[servers.stunIndex % servers.stun.size()]});
  }
};

}  // namespace hv::platform
