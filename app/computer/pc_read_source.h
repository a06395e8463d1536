// PcReadSource: a read of a song file from a computer, streamed as its frames arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/pending_request.h"
#include "app/computer/protocol/channel_request.h"

namespace hv {

/// How long a read may go without a frame before its link is taken for gone, and how often
/// that is looked at.
struct StallLimits {
  Duration checkEvery = std::chrono::seconds(3);
  Duration limit = std::chrono::seconds(15);
};

/// What a read needs from the connection it goes over: its main link (lane 0) and the
/// lanes open beside it.
class ReadLink {
 public:
  virtual ~ReadLink() = default;
  virtual StallLimits stallLimits() const = 0;
  /// Completes when requests can flow; raises `RelayException` when they cannot.
  virtual Task<void> readyForRead() = 0;
  /// Sends `request` on `lane`, its frames going to `pending`; gives its id. Raises
  /// `RelayException` when that lane is not open.
  virtual link::RequestId sendRead(const link::ChannelRequest& request,
                                   std::shared_ptr<PendingRequest> pending, int lane) = 0;
  virtual bool readPending(link::RequestId id, const std::shared_ptr<PendingRequest>& pending) = 0;
  /// Forgets a read still pending and tells the computer to stop it.
  virtual void cancelRead(link::RequestId id, const std::shared_ptr<PendingRequest>& pending,
                          int lane) = 0;
  /// The read on `lane` stopped arriving: that lane (the main link: the connection) is
  /// taken for gone.
  virtual void readStalled(int lane) = 0;
  /// When a frame last came on `lane`, for any request or none.
  virtual TimePoint lastFrameOn(int lane) const = 0;
  /// The lanes open now, the main link not counted.
  virtual std::vector<int> readLanes() const = 0;
  /// The link is slow for a large read: lanes are opened when the computer offers them.
  virtual void wantLanes() = 0;
  /// Hears that a lane opened or went.
  [[nodiscard]] virtual Subscription onReadLanesChanged(std::function<void()> listener) = 0;
};

/// Starts when its stream is first read from, checks every few seconds that data still
/// arrives, and tells the computer to stop when the reader gives up. Loop thread only.
class PcReadSource final : public ByteSource {
 public:
  PcReadSource(std::weak_ptr<ReadLink> link, link::ChannelRequest request);

  Task<std::optional<Bytes>> next() override;
  void cancel() noexcept override;

 private:
  Task<void> _start();
  void _checkStall();

  std::weak_ptr<ReadLink> _link;
  link::ChannelRequest _request;
  ByteChannel _sink;
  ByteStream _stream;
  bool _started = false;
  std::optional<link::RequestId> _id;
  std::shared_ptr<PendingRequest> _pending;
  TimerHandle _stallCheck;
  TaskScope _work;
};

}  // namespace hv
