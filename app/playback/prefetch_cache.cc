#include "app/playback/prefetch_cache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/async/timers.h"

namespace hv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDirectoryName = "song_cache";
constexpr const char* kPartSuffix = ".part";

std::string fnv1a(const std::string& text, std::uint32_t basis) {
  std::uint32_t hash = basis;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 16777619u;
  }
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

bool isPart(const std::string& name) {
  return name.ends_with(kPartSuffix);
}

// The download was overtaken: a newer one started, or the cache was emptied.
struct Cancelled {};

}  // namespace

// The bytes of a song being downloaded, and the remote file to close afterwards.
struct PrefetchCache::Opened {
  ByteStream stream;
  std::optional<std::uint64_t> size;
  std::unique_ptr<platform::SftpFile> file;
};

PrefetchCache::PrefetchCache(Collaborators collaborators) : _c(std::move(collaborators)) {}

PrefetchCache::~PrefetchCache() {
  for (auto& timer : _lookAgain) timer.cancel();
  for (auto& running : _running) running.cancel();
}

std::string PrefetchCache::_name(const Track& song) {
  const std::string& path = song.path();
  std::string ext = pathExtension(std::string_view(path).substr(0, path.find('?')));
  if (ext.empty()) ext = ".audio";
  return fnv1a(path, 0x811C9DC5u) + fnv1a(path, 0x01234567u) + ext;
}

bool PrefetchCache::_cacheable(const Track& song) {
  return song.isNetwork() && !song.live();
}

Task<void> PrefetchCache::init() {
  const fs::path dir = _c.temporaryDirectory / kDirectoryName;
  std::error_code error;
  fs::create_directories(dir, error);
  _dir = dir;
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    if (isPart(name)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    } else {
      _complete.insert(name);
    }
  }
  co_return;
}

void PrefetchCache::want(std::vector<TrackRef> songs, TrackRef current) {
  if (!_dir) return;
  _wanted.clear();
  for (auto& song : songs)
    if (song && _cacheable(*song)) _wanted.push_back(std::move(song));
  _keep.clear();
  if (current) _keep.insert(_name(*current));
  for (const auto& song : _wanted) _keep.insert(_name(*song));
  _pump();
}

void PrefetchCache::_pump() {
  if (_current) {
    const bool stillWanted = std::any_of(_wanted.begin(), _wanted.end(),
                                         [&](const TrackRef& s) { return _name(*s) == *_current; });
    if (stillWanted) return;
    _stopRunning();
    _current.reset();
  }
  const TimePoint now = currentScheduler().now();
  TrackRef next;
  for (const auto& song : _wanted) {
    const std::string name = _name(*song);
    if (_complete.contains(name)) continue;
    const auto failed = _failedAt.find(name);
    if (failed == _failedAt.end() || now - failed->second >= kRetryAfter) {
      next = song;
      break;
    }
  }
  if (!next) return;
  const std::uint64_t generation = ++_generation;
  const std::string name = _name(*next);
  _current = name;
  auto run = [](PrefetchCache* self, TrackRef song, std::string forName,
                std::uint64_t g) -> Task<void> {
    const bool ok = co_await self->_download(song, forName, g);
    if (!ok && g == self->_generation) {
      self->_failedAt[forName] = currentScheduler().now();
      self->_lookAgain.push_back(
          currentScheduler().after(kLookAgainAfter, [self] { self->_pump(); }));
    }
    if (!self->_current || *self->_current == forName) self->_pump();
  };
  std::erase_if(_running, [](const SpawnHandle& handle) { return handle.done(); });
  _running.push_back(spawn(run(this, next, name, generation), "downloading ahead"));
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
  const fs::path part = *_dir / (name + kPartSuffix);
  const TimePoint started = currentScheduler().now();
  const std::string& title = song->title();
  auto log = [this](const std::string& line) {
    if (_c.log) _c.log(line);
  };
  log("Downloading ahead: " + title);
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  std::optional<std::uint64_t> expected;
  if (song->sizeBytes() >= 1) expected = static_cast<std::uint64_t>(song->sizeBytes());
  std::unique_ptr<platform::SftpFile> file;
  std::uint64_t count = 0;
  bool cancelled = false;
  std::string failure;
  try {
    if (!out) throw std::runtime_error("couldn\u2019t create " + part.string());
    auto opening = _open(song);
    Opened opened = co_await std::move(opening);
    file = std::move(opened.file);
    if (opened.size) expected = opened.size;
    if (generation != _generation) throw Cancelled{};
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
      out.write(reinterpret_cast<const char*>(chunk->data()), std::streamsize(chunk->size()));
      if (!out) throw std::runtime_error("couldn\u2019t write " + part.string());
      count += chunk->size();
    }
    out.close();
    if (generation != _generation) throw Cancelled{};
    if (count == 0 || (expected && *expected != count))
      throw std::runtime_error("incomplete download (" + std::to_string(count) + " of " +
                               (expected ? std::to_string(*expected) : "?") + " bytes)");
    fs::rename(part, *_dir / name);
    _complete.insert(name);
    _failedAt.erase(name);
    const double seconds =
        std::chrono::duration<double>(currentScheduler().now() - started).count();
    log("Downloaded ahead: " + title + " (" + oneDecimal(double(count) / 1048576.0) + " MB in " +
        oneDecimal(seconds) + " s)");
    _trim(_keep);
  } catch (const Cancelled&) {
    cancelled = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const bool ok = cancelled || failure.empty();
  if (cancelled) log("Stopped downloading " + title + " (no longer next)");
  if (!failure.empty()) log("Download ahead failed: " + title + ": " + failure);
  if (!ok || cancelled) {
    out.close();
    std::error_code ignored;
    fs::remove(part, ignored);
  }
  if (file) file->close();
  if (_current == name) _current.reset();
  co_return ok;
}

void PrefetchCache::_trim(const std::set<std::string>& keep) {
  struct Copy {
    fs::path path;
    std::string name;
    std::uint64_t size;
    fs::file_time_type used;
  };
  std::vector<Copy> copies;
  std::uint64_t total = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(*_dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::error_code statError;
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(statError) || isPart(name)) continue;
    const auto size = it->file_size(statError);
    const auto used = it->last_write_time(statError);
    if (statError) continue;
    copies.push_back({it->path(), name, size, used});
    total += size;
  }
  if (total <= kSizeLimit) return;
  std::sort(copies.begin(), copies.end(),
            [](const Copy& a, const Copy& b) { return a.used < b.used; });
  for (const auto& copy : copies) {
    if (total <= kSizeLimit) return;
    if (keep.contains(copy.name)) continue;
    std::error_code removeError;
    if (!fs::remove(copy.path, removeError) || removeError) continue;
    _complete.erase(copy.name);
    total -= copy.size;
  }
}

std::optional<std::string> PrefetchCache::cachedFile(const Track& song) {
  if (!_dir || !_cacheable(song)) return std::nullopt;
  const std::string name = _name(song);
  if (!_complete.contains(name)) return std::nullopt;
  const fs::path path = *_dir / name;
  std::error_code error;
  fs::last_write_time(path, fs::file_time_type::clock::now(), error);
  if (error) {
    _complete.erase(name);
    return std::nullopt;
  }
  return path.string();
}

void PrefetchCache::retryFailed() {
  _failedAt.clear();
  _pump();
}

// Moves the counter on and ends the running download's stream at once, so its connection
// is let go now rather than at its next chunk, which a stalled server may never send.
void PrefetchCache::_stopRunning() {
  ++_generation;
  if (_streaming) _streaming->cancel();
}

Task<void> PrefetchCache::clear() {
  _stopRunning();
  if (_dir) {
    std::error_code error;
    for (auto it = fs::directory_iterator(*_dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  _complete.clear();
  co_return;
}

}  // namespace hv
