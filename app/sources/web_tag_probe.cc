#include "app/sources/web_tag_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/async/background.h"
#include "app/async/timers.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"
#include "app/sources/web_url.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotWebAddress = "Not a web address";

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
  changes.title = WebTagProbe::nonEmpty(tags.title);
  const auto artist = WebTagProbe::nonEmpty(tags.artist);
  changes.artist = artist ? artist : WebTagProbe::nonEmpty(tags.albumArtist);
  changes.album = WebTagProbe::nonEmpty(tags.album);
  changes.genre = WebTagProbe::nonEmpty(tags.genre);
  if (tags.trackNumber >= 1) changes.trackNumber = tags.trackNumber;
  if (tags.discNumber >= 1) changes.discNumber = tags.discNumber;
  changes.year = tags.year;
  if (tags.durationMs >= 1) changes.durationMs = tags.durationMs;
  // Counted on the cleaned texts: a title of NUL characters is no title.
  changes.tagged = changes.title.has_value() && artist.has_value();
  return track.copyWith(changes);
}

}  // namespace

WebTagProbe::WebTagProbe(Collaborators collaborators) : _c(std::move(collaborators)) {}

Task<ProbeOutcome> WebTagProbe::probe(RangeReader reader, Track track, bool wantArt) {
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

Task<RangeRead> WebTagProbe::fetchRange(std::string url, std::int64_t start, std::int64_t end) {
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

std::string WebTagProbe::errorStatus(int status) {
  return "Error " + std::to_string(status);
}

Task<std::optional<ProbedTags>> WebTagProbe::probeWithPackage(Bytes bytes) {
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

std::optional<std::string> WebTagProbe::nonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string cleaned = *text;
  std::erase(cleaned, '\0');
  cleaned = web::trimmed(cleaned);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace hv
