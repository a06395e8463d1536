// The background reading of web and SSH songs' tags: the first bytes of each file are
// fetched, probed, and written back into the library, with one embedded cover per folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/tag_probe.h"
#include "app/library/track.h"
#include "app/platform/http_client.h"
#include "app/platform/tag_reader.h"
#include "app/sources/web_enrich_pass.h"
#include "app/sources/web_tag_probe.h"

namespace hv {

class Library;
class MetadataLookup;

/// One enrichment run: passes over the library's songs not yet probed until a pass finds
/// none. Holds references only; whoever starts it keeps the collaborators alive until it
/// ends. Loop thread only. Each song is read by its `WebTagProbe`; each pass is an
/// `EnrichPass`.
class WebEnrichment {
 public:
  struct Collaborators {
    platform::HttpClient& http;
    std::string userAgent;
    /// Reads formats the tag probe does not know; none leaves them to their file names.
    std::shared_ptr<const platform::TagReader> tagReader{};
    std::filesystem::path temporaryDirectory{};
    /// Unset: SSH songs wait, unread, until an SSH reader exists.
    SshRangeReader sshReader{};
  };

  static constexpr int kWorkers = 3;
  static constexpr std::size_t kBatchSize = 25;

  /// The diagnostic line written when a failure stops the enrichment.
  static constexpr const char* kStoppedLine = "Stopped reading web song details: ";
  /// See `WebTagProbe::errorStatus`.
  static std::string errorStatus(int status) { return WebTagProbe::errorStatus(status); }

  explicit WebEnrichment(Collaborators collaborators);

  /// Where a run finds its songs and puts what it read: the library, or songs played that
  /// the library does not hold.
  struct Songs {
    /// Every song that may be read; those already probed or live are passed over.
    std::function<std::vector<TrackRef>()> all;
    /// Takes the enriched records by path.
    std::function<Task<void>(std::map<std::string, Track>)> update;
  };

  /// Runs passes until none is left. Raises the failure that stopped it (a lost
  /// connection, a time-out, an SSH failure other than a refused file), after writing what
  /// was gathered to the library. `progress` follows each pass; it is left as it last was.
  Task<void> run(Library& library, MetadataLookup& lookup, EnrichProgress& progress);
  /// The same over `songs`; without a lookup no picture is read or stored.
  Task<void> run(Songs songs, MetadataLookup* lookup, EnrichProgress& progress);

  /// The song's tags (see `WebTagProbe::probe`).
  Task<ProbeOutcome> probe(RangeReader reader, Track track, bool wantArt) {
    return _probe.probe(std::move(reader), std::move(track), wantArt);
  }

  /// A range of a web file (see `WebTagProbe::fetchRange`).
  Task<RangeRead> fetchRange(std::string url, std::int64_t start, std::int64_t end) {
    return _probe.fetchRange(std::move(url), start, end);
  }

  /// The general tag reader's reading (see `WebTagProbe::probeWithPackage`).
  Task<std::optional<ProbedTags>> probeWithPackage(Bytes bytes) {
    return _probe.probeWithPackage(std::move(bytes));
  }

  /// See `WebTagProbe::nonEmpty`.
  static std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    return WebTagProbe::nonEmpty(text);
  }

  /// What a failure met while reading one song gives up on: that song alone (it is marked
  /// probed and kept as listed), every song of its server for the rest of the run (the
  /// server refused the connection; its songs stay unread for a later run), or the whole
  /// enrichment (no connection, a time-out, an SSH failure other than a refused file).
  enum class GiveUp { song, server, everything };
  static GiveUp giveUpOn(const std::exception_ptr& error, bool ssh);

  /// The diagnostic line written when a server that refused is left out of the run.
  static constexpr const char* kSkippedLine = "Skipped reading web song details from ";

 private:
  Task<void> _worker(EnrichPass& pass, const Songs& songs, MetadataLookup* lookup);
  Task<void> _enrichOne(EnrichPass& pass, MetadataLookup* lookup, TrackRef track);
  RangeReader _readerFor(const Track& track);
  bool _canRead(const Track& track) const;

  Collaborators _c;
  WebTagProbe _probe;
  /// The servers that refused a connection during this run, as "scheme://host[:port]".
  std::set<std::string> _refusedServers;
};

}  // namespace hv
