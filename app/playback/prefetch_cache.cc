#include "app/playback/prefetch_cache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/async/background.h"
#include "app/async/loop_thread.h"
#include "app/async/timers.h"

namespace hv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDirectoryName = "song_cache";

// 32-bit FNV-1a: each byte is mixed in, then multiplied, with overflow wrapping as unsigned
// arithmetic does. The start value is a parameter so that one text can give two different hashes.
std::string fnv1a(const std::string& text, std::uint32_t basis) {
  std::uint32_t hash = basis;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 16777619u;
  }
  // Eight hex digits and the closing zero.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return hex;
}

// "12.3": one decimal, as the log shows sizes and times.
std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The download was overtaken: a newer one started, or the cache was emptied.
struct Cancelled {};

// The answer shows the song can never be copied; trying again would change nothing.
struct NotACopy {
  const char* why;
};

bool anyIcyHeader(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    std::string lower = name.substr(0, 4);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "icy-") return true;
  }
  return false;
}

}  // namespace

// The bytes of a song being downloaded, and the remote file to close afterwards.
struct PrefetchCache::Opened {
  ByteStream stream;
  // Empty when the source does not tell its size; `_download` then falls back on the size in the
  // song's record.
  std::optional<std::uint64_t> size;
  std::unique_ptr<platform::SftpFile> file;
};

PrefetchCache::PrefetchCache(Collaborators collaborators)
    : _c(std::move(collaborators)), _folder(_c.temporaryDirectory / kDirectoryName) {}

PrefetchCache::~PrefetchCache() = default;

std::string PrefetchCache::fileName(const Track& song) {
  const std::string& path = song.path();
  std::string ext = pathExtension(std::string_view(path).substr(0, path.find('?')));
  if (ext.empty()) ext = ".audio";
  return fnv1a(path, 0x811C9DC5u) + fnv1a(path, 0x01234567u) + ext;
}

bool PrefetchCache::cacheable(const Track& song) {
  // An HLS song is its list of segments: a copy of the list alone would play nothing.
  const std::string& path = song.path();
  const std::string ext = pathExtension(std::string_view(path).substr(0, path.find('?')));
  return song.isNetwork() && !song.live() && ext != ".m3u8" && ext != ".m3u";
}

Task<void> PrefetchCache::init() {
  assertOnLoopThread();
  auto opening = _folder.open();
  _complete = co_await std::move(opening);
  _dir = _folder.path();
}

void PrefetchCache::want(std::vector<TrackRef> songs, TrackRef current) {
  assertOnLoopThread();
  if (!_dir) return;
  _wanted.clear();
  for (auto& song : songs)
    if (song && cacheable(*song)) _wanted.push_back(std::move(song));
  _keep.clear();
  if (current) _keep.insert(fileName(*current));
  for (const auto& song : _wanted) _keep.insert(fileName(*song));
  _pump();
}

// One download at a time. A download no longer wanted is stopped, and the next one starts
// only when it has ended: until then it may still hold its file, and a download of the same
// song wanted again would share that file's name.
void PrefetchCache::_pump() {
  if (_current) {
    const bool stillWanted = std::any_of(_wanted.begin(), _wanted.end(), [&](const TrackRef& s) {
      return fileName(*s) == *_current;
    });
    if (!stillWanted) _stopRunning();
    return;
  }
  const TimePoint now = currentScheduler().now();
  std::erase_if(_failedAt, [&](const auto& failed) { return now - failed.second >= kRetryAfter; });
  TrackRef next;
  for (const auto& song : _wanted) {
    const std::string name = fileName(*song);
    if (!_complete.contains(name) && !_failedAt.contains(name) && !_neverCopied.contains(name)) {
      next = song;
      break;
    }
  }
  _lookAgainLater();
  if (!next) return;
  const std::uint64_t generation = ++_generation;
  const std::string name = fileName(*next);
  _current = name;
  auto run = [](PrefetchCache* self, TrackRef song, std::string forName,
                std::uint64_t g) -> Task<void> {
    const bool ok = co_await self->_download(song, forName, g);
    self->_current.reset();
    if (!ok && g == self->_generation) self->_failedAt[forName] = currentScheduler().now();
    self->_pump();
  };
  _running.spawn(run(this, next, name, generation), "downloading ahead");
}

// One timer for the earliest failed download that may be tried again.
void PrefetchCache::_lookAgainLater() {
  _lookAgain.cancel();
  if (_failedAt.empty()) return;
  TimePoint earliest = _failedAt.begin()->second;
  for (const auto& [name, at] : _failedAt) earliest = std::min(earliest, at);
  // Negative when that moment has already passed; the timer then gets a wait of zero.
  const Duration wait = earliest + kLookAgainAfter - currentScheduler().now();
  _lookAgain = currentScheduler().after(std::max(wait, Duration{}), [this] { _pump(); });
}

Task<PrefetchCache::Opened> PrefetchCache::_open(const TrackRef& song) {
  Opened opened;
  if (song->isPc()) {
    if (!readStream) throw std::runtime_error(kNoComputer);
    auto reading = readStream(song);
    opened.stream = co_await std::move(reading);
  } else if (song->isSftp()) {
    if (!_c.openSftp) throw std::runtime_error("SSH is not available");
    auto opening = _c.openSftp(song->path());
    opened.file = co_await std::move(opening);
    auto asking = opened.file->attributes();
    const platform::SftpAttributes attributes = co_await std::move(asking);
    opened.size = attributes.size;
    opened.stream = opened.file->read(0, attributes.size.value_or(UINT64_MAX));
  } else {
    platform::HttpRequest request;
    request.url = song->path();
    request.headers = {{"User-Agent", kUserAgent}};
    request.timeout = kResponseLimit;
    auto sending = _c.http.send(std::move(request));
    platform::HttpResponse response = co_await std::move(sending);
    if (response.status != 200)
      throw std::runtime_error("Error " + std::to_string(response.status));
    // A station (whatever its address is called) never ends, and an HLS list is no file.
    // The name cannot tell; the answer does, before a byte is written.
    if (anyIcyHeader(response.headers)) {
      response.body.cancel();
      throw NotACopy{kLiveStream};
    }
    const std::string type = response.header("content-type").value_or("");
    if (type.find("mpegurl") != std::string::npos || type.find("xspf") != std::string::npos ||
        type.find("scpls") != std::string::npos) {
      response.body.cancel();
      throw NotACopy{kPlaylistAnswer};
    }
    if (auto length = response.header("content-length")) {
      try {
        opened.size = std::stoull(*length);
      } catch (const std::exception&) {
      }
    }
    opened.stream = std::move(response.body);
  }
  co_return opened;
}

Task<bool> PrefetchCache::_download(TrackRef song, std::string name, std::uint64_t generation) {
  const fs::path complete = *_dir / name;
  const TimePoint started = currentScheduler().now();
  const std::string& title = song->title();
  auto log = [this](const std::string& line) {
    if (_c.log) _c.log(line);
  };
  log("Downloading ahead: " + title);
  auto creating = _folder.begin(name);
  const std::shared_ptr<CopyFolder::Part> part = co_await std::move(creating);
  std::optional<std::uint64_t> expected;
  if (song->sizeBytes() >= 1) expected = static_cast<std::uint64_t>(song->sizeBytes());
  std::unique_ptr<platform::SftpFile> file;
  std::uint64_t count = 0;
  bool cancelled = false;
  const char* never = nullptr;
  std::string failure;
  try {
    auto opening = _open(song);
    Opened opened = co_await std::move(opening);
    file = std::move(opened.file);
    if (opened.size) expected = opened.size;
    if (generation != _generation) throw Cancelled{};
    if (expected && *expected > _c.sizeLimit) throw NotACopy{kTooLarge};
    _streaming = &opened.stream;
    struct Release {
      ByteStream*& streaming;
      ~Release() { streaming = nullptr; }
    } release{_streaming};
    while (true) {
      auto reading = opened.stream.next();
      std::optional<Bytes> chunk = co_await withTimeout(std::move(reading), kChunkLimit);
      if (!chunk) break;
      if (generation != _generation) throw Cancelled{};
      count += chunk->size();
      // An answer without a length can be endless: it stops where the folder would overflow.
      if (count > _c.sizeLimit) throw NotACopy{kTooLarge};
      auto writing = _folder.write(part, std::move(*chunk));
      co_await std::move(writing);
    }
    if (generation != _generation) throw Cancelled{};
    if (count == 0 || (expected && *expected != count))
      throw std::runtime_error("incomplete download (" + std::to_string(count) + " of " +
                               (expected ? std::to_string(*expected) : "?") + " bytes)");
    auto publishing = _folder.publish(part, count);
    co_await std::move(publishing);
    auto trimming = _trim(_keep);
    co_await std::move(trimming);
    // Offered once the folder is back within its limit.
    _complete.insert(name);
    _failedAt.erase(name);
    const double seconds =
        std::chrono::duration<double>(currentScheduler().now() - started).count();
    log("Downloaded ahead: " + title + " (" + oneDecimal(double(count) / 1048576.0) + " MB in " +
        oneDecimal(seconds) + " s)");
    // Measured after it is offered: the copy plays at once, levelled once this is known.
    if (_c.meter) {
      auto measuring = runInBackground(
          [meter = _c.meter, path = complete.string()] { return meter->measure(path); });
      if (auto loudness = co_await std::move(measuring); loudness && _complete.contains(name))
        _loudness[name] = *loudness;
    }
  } catch (const Cancelled&) {
    cancelled = true;
  } catch (const NotACopy& refused) {
    never = refused.why;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const bool ok = cancelled || failure.empty();
  if (never) _neverCopied.insert(name);
  if (!ok || cancelled || never) {
    auto discarding = _folder.discard(part);
    co_await std::move(discarding);
  }
  if (file) file->close();
  if (cancelled) log("Stopped downloading " + title + " (no longer next)");
  if (never) log("Not downloading ahead: " + title + " (" + never + ")");
  if (!failure.empty()) log("Download ahead failed: " + title + ": " + failure);
  co_return ok;
}

Task<void> PrefetchCache::_trim(std::set<std::string> keep) {
  auto trimming = _folder.trim(std::move(keep), _c.sizeLimit);
  for (const std::string& name : co_await std::move(trimming)) {
    _complete.erase(name);
    _loudness.erase(name);
  }
}

std::optional<platform::Loudness> PrefetchCache::loudnessOf(const Track& song) const {
  assertOnLoopThread();
  const auto it = _loudness.find(fileName(song));
  if (it == _loudness.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PrefetchCache::cachedFile(const Track& song) {
  assertOnLoopThread();
  if (!_dir || !cacheable(song)) return std::nullopt;
  const std::string name = fileName(song);
  if (!_complete.contains(name)) return std::nullopt;
  const fs::path path = *_dir / name;
  std::error_code error;
  fs::last_write_time(path, fs::file_time_type::clock::now(), error);
  if (error) {
    _complete.erase(name);
    _loudness.erase(name);
    return std::nullopt;
  }
  return path.string();
}

void PrefetchCache::retryFailed() {
  assertOnLoopThread();
  _failedAt.clear();
  // A running download that is still wanted goes on undisturbed; with none running, a song that
  // had failed may start at once.
  _pump();
}

// Moves the counter on and ends the running download's stream at once, so its connection
// is let go now rather than at its next chunk, which a stalled server may never send.
void PrefetchCache::_stopRunning() {
  ++_generation;
  // Null while the source is still being opened. The generation check right after `_open` then
  // ends the download.
  if (_streaming) _streaming->cancel();
}

Task<void> PrefetchCache::clear() {
  assertOnLoopThread();
  _stopRunning();
  _complete.clear();
  _loudness.clear();
  if (!_dir) co_return;
  auto clearing = _folder.clear();
  co_await std::move(clearing);
}

}  // namespace hv
