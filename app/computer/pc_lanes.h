// PcLanes: the extra peer connections ("lanes") of one connection to a computer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/computer/peer_link.h"
#include "app/computer/protocol/channel_request.h"
#include "app/computer/request_mux.h"

namespace hv {

/// On a lossy path one peer connection is slow whatever its messages: its congestion window
/// stays small. Several add up, so a large read may be spread over lanes 1…N beside the
/// main link. Each lane is opened once, in the background; a lane that cannot be made is not
/// tried again until `closeAll`; a lane that fails is dropped, and what was pending on it
/// is the owner's to ask again. Loop thread only.
class PcLanes final : private PeerLink::Handler {
 public:
  /// What lanes need from the connection they belong to.
  class Owner {
   public:
    virtual ~Owner() = default;
    /// A new link for `lane`, negotiated and open; raises when it cannot be made.
    virtual Task<std::unique_ptr<PeerLink>> makeLane(int lane) = 0;
  };

  /// The lanes' frames go to `requests`, where a lane that goes fails what it had pending.
  PcLanes(Owner& owner, RequestMux& requests);
  ~PcLanes() override;
  PcLanes(const PcLanes&) = delete;
  PcLanes& operator=(const PcLanes&) = delete;

  /// Opens lanes 1…`count` that are neither open, nor opening, nor failed.
  void open(int count);
  /// The lanes open now, in order.
  std::vector<int> openLanes() const;
  bool isOpen(int lane) const;
  /// When a frame last came on `lane`; long ago for a lane not open.
  TimePoint lastFrameOn(int lane) const;
  /// Sends `request` on `lane` through the multiplexer; raises `RelayException` when the
  /// lane is not open. A send that fails drops the lane.
  link::RequestId send(int lane, const link::ChannelRequest& request,
                       std::shared_ptr<PendingRequest> pending);
  /// Sends a text of no answer (a cancel) on `lane`, when it is open.
  void sendText(int lane, const std::string& text);
  /// Drops `lane`: what was pending on it fails.
  void drop(int lane, const std::string& reason);
  /// Lets every lane go, and those opening; the owner hears nothing of it.
  void closeAll();
  /// Hears, on a later turn of the loop, that a lane opened or went.
  [[nodiscard]] Subscription onChanged(std::function<void()> listener);

 private:
  Task<void> _open(int lane);
  int _laneOf(const PeerLink& link) const;
  void _changedLater();

  void onLinkFrame(PeerLink& link, const Bytes& frame) override;
  void onLinkChannelClosed(PeerLink& link) override;
  void onLinkLost(PeerLink& link, const std::string& reason) override;

  Owner& _owner;
  RequestMux& _requests;
  std::map<int, std::unique_ptr<PeerLink>> _lanes;
  std::map<int, TimePoint> _lastFrame;
  std::set<int> _opening;
  std::set<int> _failed;
  ListenerList<> _changed;
  std::shared_ptr<PcLanes*> _self = std::make_shared<PcLanes*>(this);
  // Last, so lanes being opened end before the rest goes.
  TaskScope _work;
};

}  // namespace hv
