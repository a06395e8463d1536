#include "app/computer/pc_split_read.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/async/timers.h"
#include "app/computer/poster/relay_exception.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

constexpr auto kRateCheckEvery = 1s;
// A FLAC song needs about 0.1 MB/s; one peer connection on a clean path gives tens.
constexpr double kSlowBytesPerSecond = 1e6;
constexpr int kMostOutPerLink = 2;
// Pieces done and waiting behind a slower one at the front, beside those out.
constexpr int kMostHeldPerLink = 4;

}  // namespace

PcSplitRead::PcSplitRead(std::weak_ptr<ReadLink> link, std::string trackId, std::int64_t start,
                         std::int64_t length)
    : _link(std::move(link)),
      _track(std::move(trackId)),
      _begin(start),
      _planned(start),
      _end(start + length),
      _stream(_sink.stream()) {}

PcSplitRead::~PcSplitRead() {
  _cancelPieces();
}

Task<std::optional<Bytes>> PcSplitRead::next() {
  if (!_started) {
    _started = true;
    _work.spawn(_start(), "reading from a computer");
  }
  return _stream.next();
}

void PcSplitRead::cancel() noexcept {
  _finished = true;
  _work.cancelAll();
  _cancelPieces();
  _stream.cancel();
}

void PcSplitRead::_cancelPieces() noexcept {
  _stallCheck = {};
  _rateCheck = {};
  _lanesChanged = {};
  auto link = _link.lock();
  for (const auto& piece : std::exchange(_pieces, {}))
    if (link && piece->pending && !piece->done)
      link->cancelRead(piece->id, piece->pending, piece->lane);
}

Task<void> PcSplitRead::_start() {
  try {
    auto link = _link.lock();
    if (!link) throw RelayException("Lost the connection to the computer");
    co_await link->readyForRead();
    _startedAt = currentScheduler().now();
    _lanesChanged = link->onReadLanesChanged([this] { _dispatch(); });
    _stallCheck =
        currentScheduler().every(link->stallLimits().checkEvery, [this] { _checkStall(); });
    _rateCheck = currentScheduler().every(kRateCheckEvery, [this] { _checkRate(); });
    _dispatch();
  } catch (...) {
    _fail(std::current_exception());
  }
}

int PcSplitRead::_outOn(int lane) const {
  return int(std::count_if(_pieces.begin(), _pieces.end(), [lane](const auto& piece) {
    return !piece->done && piece->lane == lane;
  }));
}

void PcSplitRead::_dispatch() {
  auto link = _link.lock();
  if (_finished || !link) return;
  const std::vector<int> lanes = link->readLanes();
  if (!lanes.empty()) _splitWhole();
  if (_finished) return;
  if (lanes.empty() && _pieces.empty()) {
    if (_planned < _end) _add(_planned, _end - _planned, 0);
    return;
  }
  // While lanes are open the main link takes no new piece: what it still has queued of the
  // whole request would hold a new one up. It keeps what a failed lane leaves.
  const std::vector<int> links = lanes.empty() ? std::vector<int>{0} : lanes;
  // Pieces held behind a slow one at the front count too: memory stays bounded.
  const std::size_t window = kMostHeldPerLink * links.size();
  for (bool added = true; added && !_finished;) {
    added = false;
    for (const int lane : links) {
      if (_finished || _planned >= _end || _pieces.size() >= window) return;
      if (_outOn(lane) >= kMostOutPerLink) continue;
      _add(_planned, std::min(kPiece, _end - _planned), lane);
      added = true;
    }
  }
}

void PcSplitRead::_splitWhole() {
  if (_pieces.size() != 1) return;
  const auto whole = _pieces.front();
  if (whole->done || whole->length - whole->received <= 2 * kPiece) return;
  // The whole request goes on a little further, then stops; the rest goes in pieces.
  whole->length = whole->received + kPiece;
  _planned = whole->start + whole->length;
}

void PcSplitRead::_add(std::int64_t start, std::int64_t length, int lane) {
  auto piece = std::make_shared<Piece>();
  piece->start = start;
  piece->length = length;
  piece->lane = lane;
  _pieces.push_back(piece);
  _planned = start + length;
  _send(piece);
}

void PcSplitRead::_send(const std::shared_ptr<Piece>& piece, std::exception_ptr laneFailure) {
  auto link = _link.lock();
  if (!link) {
    _fail(std::make_exception_ptr(RelayException("Lost the connection to the computer")));
    return;
  }
  auto pending = PendingRequest::collect();
  Piece* raw = piece.get();
  PendingRequest* asked = pending.get();
  pending->onChunk = [this, raw, asked](Bytes bytes) {
    if (raw->pending.get() != asked) return;
    const auto taken = std::min(std::int64_t(bytes.size()), raw->length - raw->received);
    raw->received += taken;
    _received += taken;
    raw->buffer.insert(raw->buffer.end(), bytes.begin(), bytes.begin() + taken);
    if (raw->received == raw->length) _cut(*raw);
    _deliver();
  };
  piece->pending = pending;
  const link::ChannelRequest request{.op = link::ChannelRequest::Op::read,
                                     .track = _track,
                                     .start = piece->start + piece->received,
                                     .length = piece->length - piece->received};
  try {
    piece->id = link->sendRead(request, pending, piece->lane);
  } catch (const RelayException&) {
    if (piece->lane == 0) {
      piece->pending = nullptr;
      // When the lane went with the whole connection, the reader hears that, not the
      // refusal of the main link that followed.
      _fail(laneFailure ? laneFailure : std::current_exception());
      return;
    }
    // The lane went between the plan and the send: the main link takes the piece.
    piece->lane = 0;
    _send(piece);
    return;
  }
  _work.spawn(_await(piece, std::move(pending)), "reading a piece from a computer");
}

Task<void> PcSplitRead::_await(std::shared_ptr<Piece> piece,
                               std::shared_ptr<PendingRequest> pending) {
  try {
    auto answer = completionOf(pending->completion);
    co_await std::move(answer);
  } catch (const RelayException&) {
    if (_finished || piece->pending != pending) co_return;
    if (piece->lane == 0) {
      _fail(std::current_exception());
      co_return;
    }
    // Its lane failed: asked again, from where it stopped, on the main link.
    piece->lane = 0;
    _send(piece, std::current_exception());
    co_return;
  }
  if (_finished || piece->pending != pending) co_return;
  piece->done = true;
  _deliver();
  _dispatch();
}

void PcSplitRead::_cut(Piece& piece) {
  // A piece made shorter than its request: the rest of that request is not wanted.
  auto pending = std::exchange(piece.pending, nullptr);
  if (auto link = _link.lock()) link->cancelRead(piece.id, pending, piece.lane);
  piece.done = true;
  pending->finish();
  currentScheduler().post([self = std::weak_ptr<bool>(_alive), this] {
    if (self.lock()) _dispatch();
  });
}

void PcSplitRead::_deliver() {
  while (!_pieces.empty()) {
    const auto& front = _pieces.front();
    if (!front->buffer.empty()) _sink.push(std::exchange(front->buffer, {}));
    if (!front->done) break;
    _pieces.pop_front();
  }
  if (_pieces.empty() && _planned >= _end && !_finished) {
    _finished = true;
    _stallCheck = {};
    _rateCheck = {};
    _lanesChanged = {};
    _sink.close();
  }
}

void PcSplitRead::_fail(std::exception_ptr error) {
  if (_finished) return;
  _finished = true;
  _cancelPieces();
  _sink.fail(std::move(error));
}

void PcSplitRead::_checkRate() {
  auto link = _link.lock();
  if (!link || _finished || _lanesWanted) return;
  const double seconds =
      std::chrono::duration<double>(currentScheduler().now() - _startedAt).count();
  const std::int64_t rest = _end - _begin - _received;
  if (seconds < 1 || rest < kSplitAtLeast) return;
  if (double(_received) / seconds >= kSlowBytesPerSecond) return;
  _lanesWanted = true;
  _rateCheck = {};
  link->wantLanes();
}

void PcSplitRead::_checkStall() {
  auto link = _link.lock();
  if (!link || _finished) return;
  // A link is stalled when none of its pieces brought anything for a while: a piece may
  // wait its turn behind others at the computer, but the link's pieces as a whole move.
  std::map<int, TimePoint> lastOn;
  for (const auto& piece : _pieces) {
    if (piece->done || !piece->pending) continue;
    auto [at, added] = lastOn.emplace(piece->lane, piece->pending->lastActivity);
    if (!added) at->second = std::max(at->second, piece->pending->lastActivity);
  }
  // Frames of requests given up count too: the link is moving, only its queue is long.
  for (auto& [lane, last] : lastOn) last = std::max(last, link->lastFrameOn(lane));
  const TimePoint now = currentScheduler().now();
  for (const auto& [lane, last] : lastOn) {
    if (now - last <= link->stallLimits().limit) continue;
    // Dropping a lane asks its pieces again; dropping the main link fails the read.
    link->readStalled(lane);
    return;
  }
}

}  // namespace hv
