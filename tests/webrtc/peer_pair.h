// Two webrtcbin peers in this process, on loopback, joined by a channel "hv".
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/async/glib_scheduler.h"
#include "app/async/task.h"
#include "app/platform/peer_connection.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"

namespace hv::test {

/// An offering and an answering peer on the real GLib loop, gathering on 127.0.0.1 only and
/// without STUN. Taking the pair down waits until both webrtcbins are gone.
class PeerPair {
 public:
  PeerPair();
  ~PeerPair();
  PeerPair(const PeerPair&) = delete;
  PeerPair& operator=(const PeerPair&) = delete;

  /// Makes the channel "hv" on the offering side, negotiates, and waits (a few seconds at
  /// most) until the channel is open on both sides. Throws when it does not open.
  void connect();
  /// Drops both peers and waits until their webrtcbins are taken down; true when they are.
  bool close(std::chrono::milliseconds limit = std::chrono::seconds(5));

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  webrtc::GstPeerConnectionFactory factory{{"127.0.0.1"}};
  std::unique_ptr<platform::PeerConnection> offerer = factory.create(platform::IceServers{});
  std::unique_ptr<platform::PeerConnection> answerer = factory.create(platform::IceServers{});
  std::shared_ptr<platform::DataChannel> offered;
  std::shared_ptr<platform::DataChannel> answered;
  /// Open events heard on each side.
  int offeredOpens = 0;
  int answeredOpens = 0;

 private:
  std::vector<Subscription> _subscriptions;
};

/// Sends `count` messages made by `make` as a sender should: whenever more than
/// `kSendHighWater` is queued, it waits for `onBufferedAmountLow`. Gives the most that was
/// queued after a send.
Task<std::size_t> sendPaced(platform::DataChannel& channel, int count,
                            std::function<Bytes(int)> make);

}  // namespace hv::test
