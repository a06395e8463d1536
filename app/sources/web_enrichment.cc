// Reading the real tags of web and SSH songs known only by their file names.
#include "app/sources/web_enrichment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/async/background.h"
#include "app/async/completer.h"
#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/library/library.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/ssh_client.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"
#include "app/sources/web_url.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotWebAddress = "Not a web address";

/// A read abandoned because another song's failure stopped the pass.
class PassStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

bool isSshPath(const std::string& path) {
  return path.starts_with("sftp://") || path.starts_with("ssh://");
}

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

/// "scheme://host[:port]" of a web song's address, without any user or password; empty for
/// what is no such address.
std::string serverOf(const std::string& path) {
  const auto scheme = path.find("://");
  if (scheme == std::string::npos) return {};
  const auto start = scheme + 3;
  std::string authority = path.substr(start, path.find_first_of("/?#", start) - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return web::lowerAscii(path.substr(0, start) + authority);
}

std::optional<std::uint64_t> asSize(std::optional<std::int64_t> total) {
  if (!total || *total < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*total);
}

/// A whole non-negative decimal number, surrounding white space allowed.
std::optional<std::int64_t> parseCount(std::string_view text) {
  const std::string trimmed = web::trimmed(text);
  std::int64_t value = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
  if (trimmed.empty() || error != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

/// The file size after the last "/" of a "content-range" header ("bytes 0-99/1234"); none
/// for "*" or anything else that is not a number.
std::optional<std::int64_t> contentRangeTotal(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  const auto slash = header->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return parseCount(std::string_view(*header).substr(slash + 1));
}

/// Collects `want` bytes of `body` after dropping its first `skip` bytes, or fewer when the
/// body ends first. `body` belongs to the caller, which cancels it.
Task<Bytes> collectRange(ByteStream& body, std::int64_t skip, std::int64_t want) {
  Bytes collected;
  collected.reserve(static_cast<std::size_t>(std::min<std::int64_t>(want, 1 << 20)));
  while (static_cast<std::int64_t>(collected.size()) < want) {
    auto reading = body.next();
    std::optional<Bytes> chunk = co_await std::move(reading);
    if (!chunk) break;
    std::size_t from = 0;
    if (skip > 0) {
      from = static_cast<std::size_t>(std::min<std::int64_t>(skip, std::ssize(*chunk)));
      skip -= static_cast<std::int64_t>(from);
    }
    const auto room = static_cast<std::size_t>(want - std::ssize(collected));
    const std::size_t take = std::min(room, chunk->size() - from);
    collected.insert(collected.end(), chunk->begin() + static_cast<std::ptrdiff_t>(from),
                     chunk->begin() + static_cast<std::ptrdiff_t>(from + take));
  }
  co_return collected;
}

/// The last 128 bytes of a file of `total` bytes whose start is `head`: taken from `head`
/// when it reaches the end, else read. Empty when the read fails: the end tag is a nicety.
Task<Bytes> readEnd(const RangeReader& reader, const Bytes& head, std::int64_t total) {
  const auto tagSize = static_cast<std::int64_t>(kId3v1Size);
  if (total <= std::ssize(head))
    co_return Bytes(head.begin() + (total - tagSize), head.begin() + total);
  try {
    auto reading = reader(total - tagSize, total - 1);
    RangeRead tail = co_await std::move(reading);
    co_return std::move(tail.first);
  } catch (...) {
    co_return Bytes{};
  }
}

/// "probe_" and the time in microseconds, made unique within the process: workers may ask
/// within the same microsecond, and one must not read or delete another's file.
std::string probeFileName() {
  static std::atomic<unsigned> sequence{0};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return "probe_" + std::to_string(micros) + "_" + std::to_string(sequence++);
}

/// Writes `bytes` to a new file only this user can read. The file must not exist yet: in a
/// shared temporary directory a name made in advance (a planted link) is refused rather
/// than followed.
void writeNewFile(const fs::path& file, const Bytes& bytes) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(file.c_str());
      throw std::system_error(error, std::generic_category(), "write " + file.string());
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

/// Runs on a worker: writes, reads and always deletes the temporary file, so nothing is
/// left behind even when the waiting enrichment was abandoned (the worker owns a share of
/// the reader for that case too).
std::optional<platform::FileTags> readTagsOfBytes(const platform::TagReader& reader,
                                                  const fs::path& file, const Bytes& bytes) {
  struct Removal {
    const fs::path& file;
    ~Removal() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  };
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  writeNewFile(file, bytes);
  Removal removal{file};
  return reader.read(file, /*withPicture=*/true);
}

ProbedTags toProbedTags(platform::FileTags found) {
  ProbedTags tags;
  tags.title = std::move(found.title);
  tags.artist = std::move(found.artist);
  tags.album = std::move(found.album);
  if (!found.genres.empty()) tags.genre = found.genres.front();
  tags.trackNumber = found.trackNumber.value_or(0);
  tags.discNumber = found.discNumber.value_or(0);
  tags.year = found.year;
  if (found.picture) tags.picture = PictureBytes(std::move(*found.picture));
  return tags;
}

/// The track with what `tags` found in place of the values taken from its name.
Track enrichedTrack(const Track& track, const ProbedTags& tags) {
  Track::Changes changes;
  changes.title = WebEnrichment::nonEmpty(tags.title);
  const auto artist = WebEnrichment::nonEmpty(tags.artist);
  changes.artist = artist ? artist : WebEnrichment::nonEmpty(tags.albumArtist);
  changes.album = WebEnrichment::nonEmpty(tags.album);
  changes.genre = WebEnrichment::nonEmpty(tags.genre);
  if (tags.trackNumber >= 1) changes.trackNumber = tags.trackNumber;
  if (tags.discNumber >= 1) changes.discNumber = tags.discNumber;
  changes.year = tags.year;
  if (tags.durationMs >= 1) changes.durationMs = tags.durationMs;
  // Counted on the cleaned texts: a title of NUL characters is no title.
  changes.tagged = changes.title.has_value() && artist.has_value();
  return track.copyWith(changes);
}

}  // namespace

// --- One pass ---

/// The shared state of one pass's workers. They change it only between their waits, so it
/// needs no lock. A failure stops the pass: reads in flight are abandoned at once, while a
/// library write or cover store in progress is let finish, so nothing half-written stays.
class WebEnrichment::Pass {
 public:
  Pass(std::vector<TrackRef> tracks, EnrichProgress& progress)
      : pending(std::move(tracks)), _progress(progress) {}
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  const std::vector<TrackRef> pending;
  std::size_t next = 0;
  std::set<std::string> claimed;
  std::map<std::string, Track> results;
  std::exception_ptr failure;

  bool stopped() const { return failure != nullptr; }

  void showProgress() { _progress.set(std::pair(_done, static_cast<int>(pending.size()))); }
  void finishOne() {
    ++_done;
    showProgress();
  }

  void start(int count, const std::function<Task<void>()>& makeWorker) {
    _running = count;
    for (int i = 0; i < count; ++i)
      _workers.spawn(runWorker(*this, makeWorker()), "web song reader");
  }

  /// Completes once every worker has ended.
  Task<void> ended() {
    auto all = _allEnded;
    co_await all;
  }

  /// Stops the pass with `error` (the first failure wins) and abandons the other reads.
  void stop(std::exception_ptr error) {
    if (failure) return;
    failure = std::move(error);
    for (auto& [id, abandon] : _reads) abandon();
  }

  /// Runs `reading` unless the pass stops first; then it is abandoned and `PassStopped`
  /// raised.
  Task<ProbeOutcome> guard(Task<ProbeOutcome> reading) {
    Completer<ProbeOutcome> outcome;
    auto run = [](Task<ProbeOutcome> inner, Completer<ProbeOutcome> done) -> Task<void> {
      try {
        done.complete(co_await std::move(inner));
      } catch (...) {
        done.fail(std::current_exception());
      }
    };
    const int id = _nextRead++;
    _reads[id] = [outcome]() mutable { outcome.fail(std::make_exception_ptr(PassStopped())); };
    SpawnHandle running = spawn(run(std::move(reading), outcome), "web song read");
    struct Cleanup {
      Pass& pass;
      int id;
      SpawnHandle& running;
      ~Cleanup() {
        pass._reads.erase(id);
        running.cancel();
      }
    } cleanup{*this, id, running};
    co_return co_await outcome;
  }

 private:
  static Task<void> runWorker(Pass& pass, Task<void> work) {
    try {
      co_await std::move(work);
    } catch (...) {
      pass.stop(std::current_exception());
    }
    if (--pass._running == 0) pass._allEnded.complete();
  }

  EnrichProgress& _progress;
  int _done = 0;
  int _running = 0;
  Completer<void> _allEnded;
  std::map<int, std::function<void()>> _reads;
  int _nextRead = 0;
  // Last: the workers end before the state they use.
  TaskScope _workers;
};

// --- The run ---

std::string WebEnrichment::errorStatus(int status) {
  return "Error " + std::to_string(status);
}

WebEnrichment::WebEnrichment(Collaborators collaborators) : _c(std::move(collaborators)) {}

Task<void> WebEnrichment::run(Library& library, MetadataLookup& lookup, EnrichProgress& progress) {
  Songs songs{.all = [&library] { return library.webTracks(); },
              .update =
                  [&library](std::map<std::string, Track> changes) {
                    return library.updateWebTracks(std::move(changes));
                  }};
  auto running = run(std::move(songs), &lookup, progress);
  co_await std::move(running);
}

Task<void> WebEnrichment::run(Songs songs, MetadataLookup* lookup, EnrichProgress& progress) {
  for (;;) {
    std::vector<TrackRef> pending;
    for (const auto& track : songs.all())
      if (!track->probed() && !track->live() && _canRead(*track) &&
          !_refusedServers.contains(serverOf(track->path())))
        pending.push_back(track);
    if (pending.empty()) co_return;

    Pass pass(std::move(pending), progress);
    pass.showProgress();
    pass.start(kWorkers, [&] { return _worker(pass, songs, lookup); });
    auto ending = pass.ended();
    co_await std::move(ending);
    auto writing = songs.update(std::exchange(pass.results, {}));
    co_await std::move(writing);
    if (pass.failure) std::rethrow_exception(pass.failure);
  }
}

Task<void> WebEnrichment::_worker(Pass& pass, const Songs& songs, MetadataLookup* lookup) {
  while (!pass.stopped() && pass.next < pass.pending.size()) {
    const TrackRef track = pass.pending[pass.next++];
    auto enriching = _enrichOne(pass, lookup, track);
    co_await std::move(enriching);
    if (pass.stopped()) co_return;
    pass.finishOne();
    if (pass.results.size() >= kBatchSize) {
      auto writing = songs.update(std::exchange(pass.results, {}));
      co_await std::move(writing);
    }
  }
}

Task<void> WebEnrichment::_enrichOne(Pass& pass, MetadataLookup* lookup, TrackRef track) {
  const bool ssh = isSshPath(track->path());
  const std::string server = ssh ? std::string() : serverOf(track->path());
  // Its server refused another song of this pass: this one waits for a later run too.
  if (_refusedServers.contains(server)) co_return;
  const std::string folder = track->folder();
  // One song per folder at a time reads deeply for a picture, and none once a cover is in.
  const bool wantArt = lookup && !pass.claimed.contains(folder) && !lookup->cachedCoverName(*track);
  if (wantArt) pass.claimed.insert(folder);
  bool coverStored = false;
  try {
    auto reading = pass.guard(probe(_readerFor(*track), *track, wantArt));
    ProbeOutcome outcome = co_await std::move(reading);
    pass.results.insert_or_assign(track->path(), outcome.first);
    if (outcome.second) {
      auto storing = lookup->storeCover(std::make_shared<const Track>(outcome.first),
                                        std::move(*outcome.second));
      coverStored = (co_await std::move(storing)).has_value();
    }
  } catch (const PassStopped&) {
    co_return;
  } catch (...) {
    auto error = std::current_exception();
    switch (giveUpOn(error, ssh)) {
      case GiveUp::everything:
        pass.stop(std::move(error));
        co_return;
      case GiveUp::server:
        if (_refusedServers.insert(server).second)
          printDiagnostic(std::string(kSkippedLine) + server + ": " + errorText(error));
        if (wantArt) pass.claimed.erase(folder);
        co_return;
      case GiveUp::song:
        break;
    }
    // The song is given up: marked probed so it is not read again, its listed names kept.
    pass.results.insert_or_assign(track->path(), track->copyWith({}));
  }
  // Let a later song of the folder try for the picture.
  if (wantArt && !coverStored) pass.claimed.erase(folder);
}

WebEnrichment::GiveUp WebEnrichment::giveUpOn(const std::exception_ptr& error, bool ssh) {
  const auto song = [](bool ends) { return ends ? GiveUp::everything : GiveUp::song; };
  try {
    std::rethrow_exception(error);
  } catch (const platform::SftpStatusError&) {
    return GiveUp::song;  // the server is there; it refused this one file
  } catch (const platform::HttpError& failure) {
    // A refusal proves the network works: only that server is away.
    return failure.refused && !ssh ? GiveUp::server : GiveUp::everything;
  } catch (const TimeoutError&) {
    return GiveUp::everything;
  } catch (const WebSourceException& failure) {
    // Without `network`, the web server answered but would not give this file.
    return song(ssh || failure.network);
  } catch (...) {
    return song(ssh);
  }
}

bool WebEnrichment::_canRead(const Track& track) const {
  return !isSshPath(track.path()) || _c.sshReader != nullptr;
}

RangeReader WebEnrichment::_readerFor(const Track& track) {
  if (isSshPath(track.path()))
    return [read = _c.sshReader, path = track.path()](std::int64_t start, std::int64_t end) {
      return read(path, start, end);
    };
  return [this, path = track.path()](std::int64_t start, std::int64_t end) {
    return fetchRange(path, start, end);
  };
}

// --- Reading one song ---

Task<ProbeOutcome> WebEnrichment::probe(RangeReader reader, Track track, bool wantArt) {
  auto first = reader(0, kFirstReadEnd);
  RangeRead read = co_await std::move(first);
  Bytes bytes = std::move(read.first);
  std::optional<std::int64_t> total = read.second;
  std::optional<ProbedTags> tags = probeTags(bytes, asSize(total));

  // Read on until the whole tag is in hand: album, numbers or year may come after a large
  // picture. An answer shorter than asked for means the file ended.
  std::int64_t size = std::ssize(bytes);
  std::int64_t received = size;
  while (tags && tags->incomplete && size < kLargestRead && received == size) {
    const auto tagNeeds = static_cast<std::int64_t>(id3TagSize(bytes)) + kTagSlack;
    size = std::min(kLargestRead, std::max(size * kGrowthFactor, tagNeeds));
    auto more = reader(0, size - 1);
    read = co_await std::move(more);
    bytes = std::move(read.first);
    total = read.second;
    received = std::ssize(bytes);
    tags = probeTags(bytes, asSize(total));
  }

  // What the start leaves empty, an ID3v1 tag in the last 128 bytes may hold; the audio then
  // ends before it.
  std::optional<std::int64_t> audioEnd = total;
  if (wantsEndTag(tags) && total && *total >= static_cast<std::int64_t>(kId3v1Size)) {
    auto reading = readEnd(reader, bytes, *total);
    const Bytes tail = co_await std::move(reading);
    if (id3v1TagSize(tail) > 0) {
      tags = probeWithEndTag(bytes, tail, asSize(total));
      audioEnd = *total - static_cast<std::int64_t>(kId3v1Size);
    }
  }

  // Only the tag came in: time the MP3 from the audio just after it, which beats the length
  // the tag claims.
  const auto tagEnd = static_cast<std::int64_t>(id3TagSize(bytes));
  if (tags && (tags->durationMs == 0 || tags->durationFromTag) && tagEnd > 0 &&
      std::ssize(bytes) - tagEnd < kAudioRead && audioEnd && *audioEnd > tagEnd) {
    try {
      auto reading = reader(tagEnd, tagEnd + kAudioRead - 1);
      const RangeRead audio = co_await std::move(reading);
      if (const auto ms = mp3Duration(audio.first, 0, asSize(*audioEnd - tagEnd))) {
        tags->durationMs = *ms;
        tags->durationFromTag = false;
      }
    } catch (...) {
      // The length is a nicety; the tags read so far stand.
    }
  }

  if (!tags || !tags->title || !tags->artist) {
    auto asking = probeWithPackage(bytes);
    if (std::optional<ProbedTags> other = co_await std::move(asking)) {
      // The general reader cannot time a cut-off file; keep a length already found.
      if (other->durationMs == 0 && tags) other->durationMs = tags->durationMs;
      tags = std::move(other);
    }
  }

  if (!tags) co_return ProbeOutcome(track.copyWith({}), std::nullopt);
  std::optional<Bytes> picture;
  if (wantArt && tags->picture && tags->picture->size() > 0) {
    const ByteView view = tags->picture->bytes();
    picture.emplace(view.begin(), view.end());
  }
  co_return ProbeOutcome(enrichedTrack(track, *tags), std::move(picture));
}

Task<RangeRead> WebEnrichment::fetchRange(std::string url, std::int64_t start, std::int64_t end) {
  const auto parsed = WebUrl::parse(url);
  if (!parsed || !parsed->isHttp()) throw WebSourceException(kNotWebAddress, false);
  platform::HttpRequest request;
  request.url = parsed->text();
  request.headers = {{"User-Agent", _c.userAgent},
                     {"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)}};
  request.timeout = kHeadersLimit;
  auto sending = _c.http.send(std::move(request));
  platform::HttpResponse response = co_await std::move(sending);

  std::optional<std::int64_t> total;
  std::int64_t skip = 0;
  if (response.status == 206) {
    total = contentRangeTotal(response.header("content-range"));
  } else if (response.status == 200) {
    // The server ignored the range and sends the whole file.
    if (const auto length = response.header("content-length")) total = parseCount(*length);
    skip = start;
  } else {
    response.body.cancel();
    throw WebSourceException(errorStatus(response.status), false);
  }

  const std::int64_t want = std::max<std::int64_t>(end - start + 1, 0);
  // Abandoning the collection on the time limit leaves the body here, and leaving this
  // frame cancels it.
  auto collecting = withTimeout(collectRange(response.body, skip, want), kBodyLimit);
  Bytes bytes = co_await std::move(collecting);
  response.body.cancel();
  co_return RangeRead(std::move(bytes), total);
}

Task<std::optional<ProbedTags>> WebEnrichment::probeWithPackage(Bytes bytes) {
  if (_c.tagReader == nullptr) co_return std::nullopt;
  std::optional<platform::FileTags> found;
  try {
    const fs::path directory =
        _c.temporaryDirectory.empty() ? fs::temp_directory_path() : _c.temporaryDirectory;
    auto reading = runInBackground([reader = _c.tagReader, file = directory / probeFileName(),
                                    shared = std::make_shared<const Bytes>(std::move(bytes))] {
      return readTagsOfBytes(*reader, file, *shared);
    });
    found = co_await std::move(reading);
  } catch (...) {
    co_return std::nullopt;
  }
  if (!found || (!found->title && !found->artist)) co_return std::nullopt;
  co_return toProbedTags(std::move(*found));
}

std::optional<std::string> WebEnrichment::nonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string cleaned = *text;
  std::erase(cleaned, '\0');
  cleaned = web::trimmed(cleaned);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace hv
