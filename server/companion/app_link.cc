/*
 * Serves one app over a data channel: text messages come in as requests, and binary frames tagged
 * with the request's id go back. A message goes from _onText into a task or a queue of turns, then
 * to _serve or _read, and its answer leaves through _send, which waits while the channel's queue
 * is too full. Files are read on workers, while the list of reads, the timers and the flags are
 * touched on the loop alone and need no lock. A closed channel, a lost connection and the timeouts
 * meet in _end, which wakes the waiting senders and tells the owner.
 */
#include "server/companion/app_link.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/async/background.h"
#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/computer/protocol/channel_answers.h"
#include "app/computer/protocol/link_text.h"
#include "server/companion/song_files.h"

namespace hv::companion {
namespace {

using namespace std::chrono_literals;

constexpr auto kGatheringLimit = 5s;
// The app waits 20 s for the channel after it has the answer; a little more here.
constexpr auto kOpenLimit = 30s;
// The app gives a disconnected connection 6 s; this side frees the place a little later.
constexpr auto kDisconnectGrace = 10s;
// A read takes this many frames from the disk at once: fewer trips to the worker, and
// still no more than the channel's queue holds.
constexpr std::size_t kFramesPerDiskRead = 4;

// Each text goes through _named, which puts the computer's name in for "{name}", before it is sent
// as a refusal.
constexpr const char* kNoSong = "That song isn’t on {name} any more.";
constexpr const char* kUnreadableSong = "{name} couldn’t read that song.";
constexpr const char* kPastTheEnd = "That part of the song isn’t there.";
constexpr const char* kNoPicture = "No picture";

// A read's place in the list of reads under way, given up when the read ends.
struct ReadEntry {
  // The link's own list, so the entry must go before the link does.
  std::map<std::uint32_t, std::shared_ptr<bool>>& reads;
  std::uint32_t id;
  // Compared as a pointer, which tells two reads with the same id apart: when the app cancels read
  // 7 and then asks again under 7, the old read finds the new one's flag in the list and leaves it
  // there.
  std::shared_ptr<bool> cancelled;
  ~ReadEntry() {
    // A cancelled read has already left the list.
    if (auto found = reads.find(id); found != reads.end() && found->second == cancelled)
      reads.erase(found);
  }
};

// Runs a job off the loop. What the job throws comes out at the co_await, which _read counts on to
// catch a disk error. The jobs hold copies or shared pointers of the songs, folders and paths they
// use, so a list replaced on the loop meanwhile does not disturb them.
template <class T>
Task<T> onWorker(std::function<T()> job) {
  auto running = runInBackground(std::move(job));
  co_return co_await std::move(running);
}

}  // namespace

AppLink::AppLink(std::string appKey, std::unique_ptr<platform::PeerConnection> peer,
                 const ServedLibrary& library, std::function<void()> ended)
    : _appKey(std::move(appKey)),
      _peer(std::move(peer)),
      _library(library),
      _whenEnded(std::move(ended)) {
  // Subscribed before any offer is taken, so a channel or a state that comes while answer() still
  // waits is not missed.
  _subscriptions.push_back(_peer->onDataChannel(
      [this](std::shared_ptr<platform::DataChannel> channel) { _onChannel(std::move(channel)); }));
  _subscriptions.push_back(
      _peer->onStateChanged([this](platform::PeerState state) { _onPeerState(state); }));
  // Counted from construction, so the time spent gathering is part of it: after the full 5 s, 25 s
  // are left for the channel to open.
  _openTimer = currentScheduler().after(kOpenLimit, [this] {
    if (!_channel || !_channel->isOpen()) _end();
  });
}

// The answers stop first, because they use the channel and the list of reads. The subscriptions go
// before anything is closed; otherwise the close would come back as _end and report a link that
// its owner is already dropping.
AppLink::~AppLink() {
  _readTurns.cancelAll();
  _otherTurns.cancelAll();
  _work.cancelAll();
  _subscriptions.clear();
  if (_channel) _channel->close();
  _peer->close();
}

std::string AppLink::_named(const char* pattern) const {
  return link::withName(pattern, _library.name);
}

// Running out of time is not a failure here. Any other error of createAnswer passes to the caller,
// which then drops the link.
Task<std::string> AppLink::answer(std::string offerSdp) {
  std::optional<platform::SessionDescription> local;
  try {
    auto answering = _peer->createAnswer({"offer", std::move(offerSdp)});
    local = co_await withTimeout(std::move(answering), kGatheringLimit);
  } catch (const TimeoutError&) {
    // Gathering is slow (an unreachable STUN server): go with what was found.
  }
  if (!local) local = _peer->localDescription();
  if (!local || local->sdp.empty())
    throw platform::PeerConnectionError("no answer could be made to the offer");
  co_return local->sdp;
}

// Keeps the first channel with the right label. _channel is never emptied again, so a second "hv"
// is turned away even after the first has closed.
void AppLink::_onChannel(std::shared_ptr<platform::DataChannel> channel) {
  // One channel "hv" per app; anything else is not this protocol.
  if (_channel || channel->label() != "hv") {
    channel->close();
    return;
  }
  _channel = std::move(channel);
  // The channel may be open before anyone listens for it, so its state is looked at as well as the
  // event.
  if (_channel->isOpen()) _openTimer = {};
  _subscriptions.push_back(_channel->onOpen([this] { _openTimer = {}; }));
  _subscriptions.push_back(_channel->onText([this](const std::string& text) { _onText(text); }));
  _subscriptions.push_back(_channel->onBufferedAmountLow([this] { _queueLow.notifyAll(); }));
  _subscriptions.push_back(_channel->onClose([this] { _end(); }));
}

void AppLink::_onPeerState(platform::PeerState state) {
  switch (state) {
    case platform::PeerState::failed:
    case platform::PeerState::closed:
      _end();
      break;
    // A disconnected connection can recover, so it gets a grace period that "connected" takes
    // back. Another "disconnected" replaces the timer and starts the 10 s anew.
    case platform::PeerState::disconnected:
      _disconnectTimer = currentScheduler().after(kDisconnectGrace, [this] { _end(); });
      break;
    case platform::PeerState::connected:
      _disconnectTimer = {};
      break;
    case platform::PeerState::connecting:
      break;
  }
}

// One loss can arrive several ways, as the channel's close and as a peer state, and the flag lets
// only the first through. It is set before the senders are woken, so they see it and give up
// instead of waiting again.
void AppLink::_end() {
  if (_ended) return;
  _ended = true;
  _openTimer = {};
  _disconnectTimer = {};
  // Whatever waits for the queue hears that the channel is gone.
  _queueLow.notifyAll();
  _whenEnded();
}

void AppLink::_onText(const std::string& text) {
  ReadRequest message = readRequest(text);
  if (auto* refused = std::get_if<RefusedRequest>(&message)) {
    _work.spawn(_refuse(refused->id, refused->message), "refusing a request");
    return;
  }
  auto* request = std::get_if<ChannelRequest>(&message);
  if (!request) return;
  switch (request->op) {
    case ChannelRequest::Op::cancel:
      // The read notices the flag at its next check, and sends at most the frame it is already
      // waiting to send. An id that is not listed, such as that of a finished read, changes
      // nothing.
      if (auto read = _reads.find(request->cancel); read != _reads.end()) {
        *read->second = true;
        _reads.erase(read);
      }
      break;
    case ChannelRequest::Op::read: {
      // Listed from the start, so a cancel that comes while the read waits or the file
      // opens still counts.
      auto cancelled = std::make_shared<bool>(false);
      // The id is used here, before the request is moved into the closure below.
      _reads[request->id] = cancelled;
      _readTurns.add(
          [this, read = std::move(*request), cancelled] { return _read(read, cancelled); });
      break;
    }
    case ChannelRequest::Op::hello:
      // Takes no turn, so an app gets its greeting even while long reads fill all the places.
      _work.spawn(_serve(std::move(*request)), "answering an app");
      break;
    case ChannelRequest::Op::library:
    case ChannelRequest::Op::art:
    case ChannelRequest::Op::artistArt:
      // Pages and pictures have turns of their own, so a burst of covers does not take places from
      // the songs being played.
      _otherTurns.add([this, asked = std::move(*request)] { return _serve(asked); });
      break;
  }
}

Task<void> AppLink::_serve(ChannelRequest request) {
  using Op = ChannelRequest::Op;
  // One list for the whole answer: the shared pointer keeps it alive across the waits, even when a
  // rescan puts a new one in its place.
  const std::shared_ptr<const SongList> songs = _library.songs();
  switch (request.op) {
    case Op::hello: {
      const nlohmann::ordered_json hello = {{link::hello::kLibraryVersion, songs->version},
                                            {link::hello::kSongs, songs->tracks.size()},
                                            {link::hello::kName, _library.name},
                                            {link::hello::kLanes, kLanes}};
      // A computer name that is not valid UTF-8 would make dump throw; with "replace" the bad
      // bytes become replacement characters.
      const std::string text = hello.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      Bytes payload(text.begin(), text.end());
      co_await _sendWhole(request.id, std::move(payload));
      break;
    }
    case Op::library: {
      std::function<Bytes()> page = [songs, request, folders = _library.musicFolders,
                                     &crypto = _library.crypto] {
        return libraryPage(*songs, request.offset, request.limit, folders, crypto);
      };
      auto making = onWorker(std::move(page));
      Bytes packed = co_await std::move(making);
      co_await _sendWhole(request.id, std::move(packed));
      break;
    }
    case Op::art: {
      const auto place = _placeOf(*songs, request.track);
      if (!place) {
        co_await _refuse(request.id, _named(kNoSong));
        break;
      }
      std::function<std::optional<Bytes>()> find = [place = *place, &tags = _library.tagReader] {
        return albumPicture(place.first, place.second, tags);
      };
      co_await _picture(request.id, std::move(find));
      break;
    }
    case Op::artistArt: {
      std::function<std::optional<Bytes>()> find = [songs, artist = request.artist,
                                                    folders = _library.musicFolders] {
        return artistPicture(*songs, artist, folders);
      };
      co_await _picture(request.id, std::move(find));
      break;
    }
    // _onText handles these two itself; the cases only complete the switch.
    case Op::read:
    case Op::cancel:
      break;
  }
}

std::optional<std::pair<std::string, std::string>> AppLink::_placeOf(
    const SongList& songs, const std::string& track) const {
  const auto song = songs.byId.find(track);
  if (song == songs.byId.end()) return std::nullopt;
  // Only a song of the list is ever read, and only inside the music folders.
  const std::size_t folder = folderIndexOf(song->second->path(), _library.musicFolders);
  // An index past the last folder means that the path lies in none: with two folders, 0 and 1 are
  // places and 2 is not.
  if (folder >= _library.musicFolders.size()) return std::nullopt;
  return std::pair(_library.musicFolders[folder], song->second->path());
}

Task<void> AppLink::_picture(std::uint32_t id, std::function<std::optional<Bytes>()> find) {
  auto finding = onWorker(std::move(find));
  std::optional<Bytes> picture = co_await std::move(finding);
  if (!picture) {
    co_await _refuse(id, _named(kNoPicture));
    co_return;
  }
  co_await _sendWhole(id, std::move(*picture));
}

// Two loops: the outer one reads a piece from the disk, the inner one cuts it into frames. A
// cancel can only arrive while this coroutine is suspended, so the flag is looked at again after
// the waits.
Task<void> AppLink::_read(ChannelRequest request, std::shared_ptr<bool> cancelled) {
  const std::uint32_t id = request.id;
  // The entry goes with the read, however it ends.
  const ReadEntry entry{_reads, id, cancelled};
  if (*cancelled) co_return;
  const auto place = _placeOf(*_library.songs(), request.track);
  if (!place) {
    co_await _refuse(id, _named(kNoSong));
    co_return;
  }
  std::function<std::optional<SongFile>()> opening = [place = *place] {
    return SongFile::open(place.first, place.second);
  };
  auto opened = onWorker(std::move(opening));
  const std::optional<SongFile> file = co_await std::move(opened);
  if (*cancelled) co_return;
  if (!file) {
    co_await _refuse(id, _named(kUnreadableSong));
    co_return;
  }
  // A start equal to the size is allowed: the count is then 0, and both loops run once and send a
  // single empty last frame. An empty file is answered the same way.
  if (request.start > file->size()) {
    co_await _refuse(id, _named(kPastTheEnd));
    co_return;
  }
  // A length of 0 means up to the end, and one that reaches past the end is cut. In a file of 1000
  // bytes, start 900 with length 500 ends at 1000, with length 50 at 950. Subtracting keeps a huge
  // length from overflowing the sum.
  const std::int64_t end = request.length == 0 || request.length > file->size() - request.start
                               ? file->size()
                               : request.start + request.length;
  std::int64_t offset = request.start;
  do {
    // A song of ten full frames is read as 4, 4 and 2 frames; the next piece is read only once the
    // frames before it are handed to the channel.
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(end - offset, kMostFramePayload * kFramesPerDiskRead));
    std::function<Bytes()> reading = [file = *file, offset, count] {
      return file.readAt(offset, count);
    };
    Bytes bytes;
    // A catch block may not co_await, so the failure is noted here and refused after it.
    bool failed = false;
    try {
      auto read = onWorker(std::move(reading));
      bytes = co_await std::move(read);
    } catch (const std::system_error&) {
      failed = true;
    }
    if (*cancelled) co_return;
    // A file that shrank since it was opened cannot give what was promised.
    if (failed || bytes.size() < count) {
      co_await _refuse(id, _named(kUnreadableSong));
      co_return;
    }
    std::size_t at = 0;
    do {
      const std::size_t size = std::min(kMostFramePayload, bytes.size() - at);
      // Measured against the end of the whole request, not of this piece, so only the final frame
      // carries the flag.
      const bool last = offset + std::int64_t(at + size) == end;
      Bytes frame = link::encodeFrame(id, last ? kLastFrame : 0, bytes.data() + at, size);
      const bool sent = co_await _send(std::move(frame));
      if (!sent || *cancelled) co_return;
      at += size;
    } while (at < bytes.size());
    offset += std::int64_t(bytes.size());
  } while (offset < end);
}

// The do-while sends an empty payload as one empty last frame, so the app still learns that the
// answer is complete. Frames of other answers may come in between, since each _send can wait; the
// id tells them apart.
Task<void> AppLink::_sendWhole(std::uint32_t id, Bytes payload) {
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kMostFramePayload, payload.size() - at);
    const bool last = at + size == payload.size();
    Bytes frame = link::encodeFrame(id, last ? kLastFrame : 0, payload.data() + at, size);
    const bool sent = co_await _send(std::move(frame));
    if (!sent) co_return;
    at += size;
  } while (at < payload.size());
}

Task<void> AppLink::_refuse(std::uint32_t id, std::string message) {
  co_await _send(errorFrame(id, message));
}

// Waits in a loop because a notice wakes all the waiting answers, and the first to go on may fill
// the queue again. The channel may be gone after the wait, so it is checked once more before
// sending.
Task<bool> AppLink::_send(Bytes frame) {
  while (!_ended && _channel && _channel->isOpen() &&
         _channel->bufferedAmount() > platform::kSendHighWater)
    co_await _queueLow.wait();
  if (_ended || !_channel || !_channel->isOpen()) co_return false;
  // A send that throws stops this answer only; the link itself stays until its channel or
  // connection reports the end.
  try {
    _channel->sendBinary(frame);
  } catch (const std::exception& error) {
    printDiagnostic(std::string("harmovia-server could not send to an app: ") + error.what());
    co_return false;
  }
  co_return true;
}

}  // namespace hv::companion
