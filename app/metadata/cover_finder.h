// CoverFinder: an album's cover from the cover cache, the song's own place, then online.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/metadata/cover_directory.h"
#include "app/metadata/online_cover_search.h"
#include "app/metadata/shared_operation.h"
#include "app/platform/http_client.h"
#include "app/platform/tag_reader.h"

namespace hv {

/// Finds covers and keeps them in the cover directory, one file per album. Knows which
/// albums were searched in vain where they live and online, so neither is asked twice.
/// Loop thread only; the disk work runs on the directory's queue and the workers.
class CoverFinder {
 public:
  /// Reads a whole small file from an SSH server: given its URL and a byte limit, the bytes,
  /// or none when the file is missing, unreadable or larger than the limit.
  using SmallFileReader =
      std::function<Task<std::optional<Bytes>>(std::string url, std::size_t limit)>;
  /// The cover of a track on a paired computer, or none.
  using ComputerCoverArt = std::function<Task<std::optional<Bytes>>(TrackRef track)>;

  struct Collaborators {
    platform::HttpClient& http;
    CoverDirectory& directory;
    /// The general tag reader, for embedded pictures; without it only the tag probe looks.
    std::shared_ptr<const platform::TagReader> tagReader;
    /// The "online" setting, read whenever an online search would start.
    const bool& online;
    /// Read when an SSH song's folder is searched; unset, it is not.
    const SmallFileReader& smallFileReader;
    /// Read when a computer's song is searched; unset, the computer is not asked.
    const ComputerCoverArt& computerCoverArt;
    /// Raised by one whenever a lookup ends with a cover and whenever a cover is stored.
    Observable<int>& coversChanged;
    KeepAlive keepAlive;
  };

  CoverFinder(Collaborators collaborators, OnlineCoverSearch::Collaborators online);

  /// The album's cover file path, or none (see `MetadataLookup::cover`).
  Task<std::optional<std::string>> cover(TrackRef track, bool online);
  /// The cover file's path at once, when known; none otherwise.
  std::optional<std::string> cachedPath(const Track& track) const;
  /// The cover file's name at once, when known; none otherwise.
  std::optional<std::string> cachedName(const Track& track) const;
  /// Saves `bytes` as the album's cover; its path, or none on any failure.
  Task<std::optional<std::string>> store(TrackRef track, Bytes bytes);
  /// Forgets every cover found and every search made in vain.
  void clear();

 private:
  std::filesystem::path _file(const Track& track) const;
  Task<std::optional<std::string>> _run(TrackRef track, bool online, std::string key);
  Task<std::optional<std::string>> _load(TrackRef track, bool online);
  Task<std::optional<std::string>> _searchSource(TrackRef track, std::filesystem::path file);
  Task<std::optional<std::string>> _searchComputer(TrackRef track, std::filesystem::path file);
  Task<std::optional<std::string>> _searchSsh(TrackRef track, std::filesystem::path file);
  Task<std::optional<std::string>> _searchWebFolder(TrackRef track, std::filesystem::path file);
  Task<std::optional<std::string>> _searchLocal(TrackRef track, std::filesystem::path file);
  Task<std::optional<std::string>> _searchOnline(TrackRef track, std::filesystem::path file);
  Task<std::optional<Bytes>> _embeddedPicture(std::string path);
  std::string _record(const Track& track, const std::filesystem::path& file);
  Task<std::string> _store(TrackRef track, std::filesystem::path file, Bytes bytes);

  Collaborators _c;
  OnlineCoverSearch _online;
  // Album key → cover path.
  std::map<std::string, std::string> _paths;
  // Album key and online flag → the lookup running for them.
  std::map<std::string, SharedOperation<std::optional<std::string>>> _running;
  // Album keys searched in vain where the song lives, and online.
  std::set<std::string> _sourceTried;
  std::set<std::string> _onlineTried;
};

}  // namespace hv
