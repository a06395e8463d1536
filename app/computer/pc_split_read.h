// PcSplitRead: a large read of known length, spread in pieces over the connection's lanes
// and put back in order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/pc_read_source.h"
#include "app/computer/protocol/channel_request.h"

namespace hv {

/// Starts as one request for the whole range on the main link, exactly as a plain read.
/// When that link is slow (under 1 MB/s on average since the read began, checked each
/// second, with at least 1 MiB still to come) it asks for lanes; once a lane is open, the
/// whole request stops a piece further on and what is left is asked for in pieces of
/// 128 KiB over the lanes, at most two out on each and a bounded number held, and the
/// reader gets the bytes in order as the piece at the front fills. A piece whose lane fails
/// or stalls is asked again, from where it stopped, on the main link; a main link that
/// fails or stalls fails the read, as a plain read does. Loop thread only.
class PcSplitRead final : public ByteSource {
 public:
  static constexpr std::int64_t kPiece = 128 << 10;
  /// Reads shorter than this are never split: a lane costs a connect.
  static constexpr std::int64_t kSplitAtLeast = 1 << 20;

  PcSplitRead(std::weak_ptr<ReadLink> link, std::string trackId, std::int64_t start,
              std::int64_t length);
  ~PcSplitRead() override;

  Task<std::optional<Bytes>> next() override;
  void cancel() noexcept override;

 private:
  struct Piece {
    std::int64_t start = 0;
    std::int64_t length = 0;
    int lane = 0;
    std::int64_t received = 0;
    Bytes buffer;
    link::RequestId id = 0;
    std::shared_ptr<PendingRequest> pending;
    bool done = false;
  };

  Task<void> _start();
  void _add(std::int64_t start, std::int64_t length, int lane);
  void _send(const std::shared_ptr<Piece>& piece, std::exception_ptr laneFailure = nullptr);
  Task<void> _await(std::shared_ptr<Piece> piece, std::shared_ptr<PendingRequest> pending);
  void _dispatch();
  void _splitWhole();
  void _cut(Piece& piece);
  void _deliver();
  void _fail(std::exception_ptr error);
  void _cancelPieces() noexcept;
  void _checkRate();
  void _checkStall();
  int _outOn(int lane) const;

  std::weak_ptr<ReadLink> _link;
  std::string _track;
  std::int64_t _begin;
  std::int64_t _planned;
  std::int64_t _end;
  std::deque<std::shared_ptr<Piece>> _pieces;
  ByteChannel _sink;
  ByteStream _stream;
  bool _started = false;
  bool _finished = false;
  bool _lanesWanted = false;
  TimePoint _startedAt;
  std::int64_t _received = 0;
  TimerHandle _stallCheck;
  TimerHandle _rateCheck;
  Subscription _lanesChanged;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  TaskScope _work;
};

}  // namespace hv
