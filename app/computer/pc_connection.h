// PcConnection: the direct link to one paired computer, a WebRTC data channel set up through
// the relay, and the request protocol over it (framed answers matched to requests by id).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/connect_attempts.h"
#include "app/computer/library_paging.h"
#include "app/computer/paired_server.h"
#include "app/computer/pc_lanes.h"
#include "app/computer/pc_read_source.h"
#include "app/computer/peer_link.h"
#include "app/computer/request_mux.h"
#include "app/platform/peer_connection.h"

namespace hv {

/// One per paired computer, from its first use until the computer is removed; reused across
/// any number of drops and reconnects. Many requests may be out at once. Loop thread only.
class PcConnection : public std::enable_shared_from_this<PcConnection>,
                     private PeerLink::Handler,
                     private PcLanes::Owner,
                     private ReadLink {
 public:
  /// What a connection needs from the registry that owns it.
  class Registry {
   public:
    virtual ~Registry() = default;
    /// Sends a signed payload to the computer and gives its checked answer.
    virtual Task<nlohmann::json> exchangeSigned(PairedServer server, std::string session,
                                                nlohmann::ordered_json payload) = 0;
    virtual std::string newSession() const = 0;
    /// A new peer connection with the STUN servers and the TURN servers the relay gives;
    /// raises when this build has none.
    virtual Task<std::unique_ptr<platform::PeerConnection>> createPeer() = 0;
    /// What the gathering of a new connection found, so the next one can ask elsewhere.
    virtual void gathered(const platform::SessionDescription& local) { (void)local; }
    /// A connection to `server` was made, going the way `path` says.
    virtual void connectedThrough(const PairedServer& server, platform::ConnectedPath path) {
      (void)server;
      (void)path;
    }
    virtual void playLog(const std::string& line) = 0;
    /// The most recent error a computer sent, kept for the player to tell a computer's
    /// failure from a lost connection.
    virtual void recordComputerError(std::string message) = 0;
    virtual std::int64_t unixSeconds() const = 0;
  };

  using LibraryList = hv::LibraryList;
  /// How long a connect may take, and how long a read may go without a frame. Tests of
  /// whole processes shorten them, so they need not wait out a real limit.
  struct Limits {
    Duration connect = std::chrono::seconds(45);
    StallLimits stall = {};
  };

  PcConnection(Registry& registry, PairedServer server);
  ~PcConnection();
  PcConnection(const PcConnection&) = delete;
  PcConnection& operator=(const PcConnection&) = delete;

  const PairedServer& server() const { return _server; }
  bool isOpen() const;
  /// Completes when requests can flow: at once when open and fresh, after a check when idle
  /// or after a network change, after a connect otherwise. Concurrent callers share one
  /// connect; a failed connect is not tried again for 20 s unless `retryNow`.
  Task<void> ensureConnected(bool retryNow = false);
  /// Marks an open connection to be checked before its next use (the network changed).
  void checkBeforeNextUse() { _needsProbe = true; }
  /// The network changed (an address went away, another came): a failed connect is tried
  /// again at once, and an open connection is checked before its next use, or at once
  /// while requests are out, so a read on a path that went with the old address fails
  /// within the check's limit and the connection is made again on the new path.
  void networkChanged();
  /// The way the open connection goes; unknown while none is open.
  platform::ConnectedPath path() const;

  Task<nlohmann::json> hello();
  Task<LibraryList> library(
      std::function<void(std::int64_t received, std::int64_t total)> onProgress);
  /// The bytes of a song file from `start`, `length` of them (0: to the end), streamed as
  /// they arrive. The request goes out when the stream is first read.
  ByteStream read(std::string trackId, std::int64_t start, std::int64_t length);
  /// A cover for the track, or none when the computer has none or cannot be asked.
  Task<std::optional<Bytes>> art(std::string trackId);
  Task<std::optional<Bytes>> artistArt(std::string name);

  /// Opens, in the background, the lanes the computer offered in its last "hello": more
  /// peer connections beside the main one, over which a large read is spread. A slow large
  /// read does it on its own; none without an offer or an open connection.
  void openLanes() { wantLanes(); }
  /// The lanes open now.
  std::size_t lanesOpen() const { return readLanes().size(); }

  /// Ends the connection; `reason` goes to the play log. Pending requests fail.
  void drop(const std::string& reason);
  void close() { drop("closed by the app"); }
  /// Forgets the last failed connect, so the next `ensureConnected` tries at once.
  void clearCooldown();
  /// Ends the connection and every connect or check it runs, for good: its computer was
  /// removed, or its registry is going. From then on every use fails at once with "That
  /// computer is no longer paired", and the connection never calls its registry again.
  void abandon();
  bool abandoned() const { return _registry == nullptr; }
  void setLimits(Limits limits) { _limits = limits; }

 private:
  Task<void> _connectWithin();
  Task<void> _connect();
  Task<std::string> _exchange(platform::SessionDescription offer, int lane);
  Task<void> _check(bool idle);
  Task<bool> _probe();
  link::RequestId _send(const link::ChannelRequest& request,
                        std::shared_ptr<PendingRequest> pending);
  void _sendText(const std::string& text);
  Task<Bytes> _request(link::ChannelRequest request, Duration limit);
  Task<std::optional<Bytes>> _picture(link::ChannelRequest request);
  std::string _named(const std::string& pattern) const;
  Registry& _owner() const;

  void onLinkFrame(PeerLink& link, const Bytes& frame) override;
  void onLinkChannelClosed(PeerLink& link) override;
  void onLinkLost(PeerLink& link, const std::string& reason) override;

  Task<std::unique_ptr<PeerLink>> makeLane(int lane) override;

  Task<void> readyForRead() override;
  link::RequestId sendRead(const link::ChannelRequest& request,
                           std::shared_ptr<PendingRequest> pending, int lane) override;
  bool readPending(link::RequestId id, const std::shared_ptr<PendingRequest>& pending) override;
  void cancelRead(link::RequestId id, const std::shared_ptr<PendingRequest>& pending,
                  int lane) override;
  void readStalled(int lane) override;
  std::vector<int> readLanes() const override;
  TimePoint lastFrameOn(int lane) const override;
  StallLimits stallLimits() const override { return _limits.stall; }
  void wantLanes() override;
  Subscription onReadLanesChanged(std::function<void()> listener) override;

  // None once abandoned.
  Registry* _registry;
  PairedServer _server;
  Limits _limits;
  std::unique_ptr<PeerLink> _link;
  RequestMux _requests;
  // After the requests, so lanes go first. Its "hello" said how many the computer takes.
  PcLanes _lanes{*this, _requests};
  int _lanesOffered = 0;
  TimePoint _lastMessageAt;
  bool _needsProbe = false;
  // Last, so a connect under way ends before the members it uses go.
  ConnectAttempts _attempts;
};

}  // namespace hv
