// WebTagProbe: one web or SSH song's real tags, read from the first bytes of its file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/tag_probe.h"
#include "app/library/track.h"
#include "app/platform/http_client.h"
#include "app/platform/tag_reader.h"

namespace hv {

/// Bytes of an inclusive range of a file and the file's whole size, when known.
using RangeRead = std::pair<Bytes, std::optional<std::int64_t>>;
/// Reads an inclusive byte range of one file.
using RangeReader = std::function<Task<RangeRead>(std::int64_t start, std::int64_t end)>;
/// Reads an inclusive byte range of an SSH file by its path ("sftp://…").
using SshRangeReader =
    std::function<Task<RangeRead>(std::string path, std::int64_t start, std::int64_t end)>;
/// The enriched song and, when it was asked for and found, its embedded picture.
using ProbeOutcome = std::pair<Track, std::optional<Bytes>>;

/// Reads as little of the file as the tags need, through any range reader. Keeps nothing
/// between songs. Loop thread only; the general tag reader runs on the workers.
class WebTagProbe {
 public:
  struct Collaborators {
    platform::HttpClient& http;
    std::string userAgent;
    /// Reads formats the tag probe does not know; none leaves them to their file names.
    std::shared_ptr<const platform::TagReader> tagReader{};
    std::filesystem::path temporaryDirectory{};
  };

  static constexpr std::int64_t kFirstReadEnd = 65535;
  static constexpr std::int64_t kLargestRead = 3 * 1024 * 1024;
  static constexpr std::int64_t kGrowthFactor = 4;
  static constexpr std::int64_t kTagSlack = 4096;
  static constexpr std::int64_t kAudioRead = 4096;
  static constexpr Duration kHeadersLimit = std::chrono::seconds(15);
  static constexpr Duration kBodyLimit = std::chrono::seconds(40);

  explicit WebTagProbe(Collaborators collaborators);

  /// Reads `track`'s tags through `reader`: the start of the file, more of it while the tag
  /// there is cut off (up to 3 MiB), its last 128 bytes when the start leaves a title, artist
  /// or album missing (an ID3v1 tag), and the audio after the tag when only that can time
  /// the song. The track comes back `probed`, with the found values in place of the ones
  /// taken from its name, and the picture when `wantArt`. Raises what `reader` raises while
  /// reading the start.
  Task<ProbeOutcome> probe(RangeReader reader, Track track, bool wantArt);
  /// The inclusive range `start` to `end` of a web file and the file's size, when told.
  /// Copes with a server that ignores the range. Raises `WebSourceException` "Error
  /// {status}" for other statuses than 200 and 206, `HttpError` for transport failures and
  /// `TimeoutError` after 15 s without headers or 40 s of reading.
  Task<RangeRead> fetchRange(std::string url, std::int64_t start, std::int64_t end);
  /// What the general tag reader finds in `bytes` (written to a temporary file, deleted
  /// after), for formats the tag probe does not read. None when it gives neither a title nor
  /// an artist, when there is no reader, or on any failure. Never raises.
  Task<std::optional<ProbedTags>> probeWithPackage(Bytes bytes);

  /// `text` without NUL characters and surrounding white space; none when nothing is left.
  static std::optional<std::string> nonEmpty(const std::optional<std::string>& text);
  /// The failure of a range read answered with another status than 200 or 206.
  static std::string errorStatus(int status);

 private:
  Collaborators _c;
};

}  // namespace hv
