// MetadataLookup: album covers and artist photos from the cheapest place first, kept in a
// cover cache, and song details from MusicBrainz; the one face of the finders that do it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/async/background.h"
#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/metadata/artist_photo_finder.h"
#include "app/metadata/cover_directory.h"
#include "app/metadata/cover_finder.h"
#include "app/metadata/endpoints.h"
#include "app/metadata/no_photo_list.h"
#include "app/metadata/online_info.h"
#include "app/metadata/request_queue.h"
#include "app/metadata/shared_operation.h"
#include "app/metadata/song_details_finder.h"
#include "app/platform/http_client.h"
#include "app/platform/tag_reader.h"
#include "app/playback/playback_links.h"

namespace hv {

/// The one metadata lookup of the process, created at start-up and prepared with `init`.
/// Everything runs on the loop except the disk work: music folders are read on the workers,
/// and every read and write of the cover directory runs on one worker queue, in the order
/// given, so a slow disk never stutters the window and no write overtakes another. Serves the
/// playback engine as its `PlaybackLookup`. Own it through a shared pointer: running lookups keep
/// it alive until they end. Each job has its finder: covers the `CoverFinder`, photos the
/// `ArtistPhotoFinder`, song details the `SongDetailsFinder`.
class MetadataLookup final : public PlaybackLookup,
                             public std::enable_shared_from_this<MetadataLookup> {
 public:
  using SmallFileReader = CoverFinder::SmallFileReader;
  using ComputerCoverArt = CoverFinder::ComputerCoverArt;
  using ComputerArtistArt = ArtistPhotoFinder::ComputerArtistArt;
  using EpochClock = NoPhotoList::EpochClock;

  struct Collaborators {
    platform::HttpClient& http;
    /// The cover cache: "covers" in the application-support directory.
    std::filesystem::path coverDirectory;
    /// The general tag reader, for embedded pictures; without it only the tag probe looks.
    std::shared_ptr<const platform::TagReader> tagReader = nullptr;
    MetadataEndpoints endpoints = {};
    /// The clock of the no-photo list's times; the system clock when unset.
    EpochClock epochClock = {};
  };

  /// The name of the cover cache directory in the application-support directory.
  static constexpr const char* kCoverDirectoryName = "covers";
  /// The file in the cover directory that remembers fruitless online photo searches.
  static constexpr const char* kNoPhotoFileName = NoPhotoList::kFileName;
  /// The failure of a song-details search that MusicBrainz turned away.
  static constexpr const char* kMusicBrainzRateLimited = SongDetailsFinder::kRateLimited;

  explicit MetadataLookup(Collaborators collaborators);
  ~MetadataLookup() override;
  MetadataLookup(const MetadataLookup&) = delete;
  MetadataLookup& operator=(const MetadataLookup&) = delete;

  /// The user agent of every request.
  const std::string userAgent = kMetadataUserAgent;
  /// The "online" setting: whether the internet may be used.
  bool onlineLookup = true;
  /// Set by start-up once the SSH source exists; unset, SSH folders are not searched.
  SmallFileReader smallFileReader;
  /// Set by start-up once paired computers exist; unset, computers are not asked.
  ComputerCoverArt computerCoverArt;
  /// Finds an artist's picture on a paired computer; set by start-up once they exist.
  ComputerArtistArt computerArtistArt;
  /// Raised by one whenever a cover lookup ends with a cover and whenever a cover is stored.
  Observable<int> coversChanged{0};
  /// Raised by one whenever an artist photo is saved.
  Observable<int> artistPhotosChanged{0};

  /// Makes sure the cover directory exists and notes the files already in it. Once, before
  /// any lookup.
  Task<void> init();

  /// The album's cover file path, or none: from memory, the cache, the song's own place,
  /// then (when `online` and the setting allow) online. Callers asking for the same album
  /// and flag share one lookup. Raises only when the cover cache cannot be written.
  Task<std::optional<std::string>> cover(TrackRef track, bool online);
  /// `cover(track, online = true)`, as the playback engine asks.
  Task<std::optional<std::string>> cover(TrackRef track) override;
  /// The cover file's path at once, when known; none otherwise.
  std::optional<std::string> cachedCoverPath(const Track& track) const;
  /// The cover file's name at once, when known; none otherwise.
  std::optional<std::string> cachedCoverName(const Track& track) override;
  /// Saves `bytes` as the album's cover; its path, or none on any failure.
  Task<std::optional<std::string>> storeCover(TrackRef track, Bytes bytes);
  /// Forgets every cover, photo and detail, and deletes the cover directory.
  Task<void> clearCache();

  /// The artist's photo, or an album cover in its place, or none: from memory, photo files
  /// in the artist's music folders, a paired computer, then (when the setting allows)
  /// Deezer and Wikimedia Commons. Callers asking for the same artist share one search.
  /// Raises only when the cover cache cannot be written.
  Task<std::optional<std::string>> artistImage(std::string name, std::vector<TrackRef> tracks);
  /// The artist photo's path at once, or none.
  std::optional<std::string> cachedArtistPhoto(const std::string& name);
  /// What to show for the artist at once: the photo, or one of the tracks' cached covers.
  std::optional<std::string> cachedArtistImage(const std::string& name,
                                               const std::vector<TrackRef>& tracks);
  /// Lower case, trimmed, no leading "the ", only letters and digits.
  static std::string normArtist(std::string_view name);
  /// The song's details as MusicBrainz knows them, or none; remembered for the run, none
  /// included. Callers asking for the same song share one search. Raises when the search
  /// failed (not remembered, so the next call asks again).
  Task<std::shared_ptr<const OnlineInfo>> info(TrackRef track) override;

  /// The cover cache directory (it may not exist yet).
  const std::filesystem::path& coverDirectory() const { return _directory.path(); }

 private:
  std::shared_ptr<const void> _share();

  CoverDirectory _directory;
  // Deezer answers covers and photos alike, at one pace.
  RequestQueue _deezer;
  SongDetailsFinder _details;
  CoverFinder _covers;
  ArtistPhotoFinder _photos;
};

}  // namespace hv
