// Library: every song the application knows, the index over them, scans and the cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/library_index.h"
#include "app/platform/files/atomic_file_writer.h"
#include "app/platform/loudness_meter.h"
#include "app/platform/tag_reader.h"

namespace hv {

/// Songs from scanning the music folders (local) and from web sources and paired computers
/// (web, each filed under its source). Every change of content or scan progress notifies.
/// Lives on the loop; file walking, tag reading, cache decoding and encoding and the
/// building of indexes run on workers.
class Library : public ChangeNotifier {
 public:
  static constexpr const char* kCacheFileName = "library.json";
  static constexpr std::size_t kBatchSize = 40;

  /// `cacheFile` is "library.json" in the application-support folder.
  Library(const platform::TagReader& tagReader, std::filesystem::path cacheFile);

  const std::vector<std::string>& desktopFolders() const { return _desktopFolders; }
  void setDesktopFolders(std::vector<std::string> folders) { _desktopFolders = std::move(folders); }

  /// The current index; a snapshot stays valid while the library moves on.
  const std::shared_ptr<const LibraryIndex>& index() const { return _index; }
  const std::vector<TrackRef>& tracks() const { return _index->tracks(); }
  const std::vector<TrackRef>& localTracks() const { return _localTracks; }
  const std::vector<TrackRef>& webTracks() const { return _webTracks; }
  const std::vector<std::string>& webSources() const { return _webSources; }
  int revision() const { return _revision; }
  bool scanning() const { return _scanning; }
  std::size_t scanned() const { return _scanned; }
  std::size_t scanTotal() const { return _scanTotal; }
  const std::vector<std::string>& roots() const { return _roots; }
  /// Measures the loudness of local songs that have none, after each scan unless
  /// `afterEachScan` is false (then only when `measureLoudness` is called); without a meter
  /// songs are not measured.
  void setLoudnessMeter(std::shared_ptr<const platform::LoudnessMeter> meter,
                        bool afterEachScan = true) {
    _meter = std::move(meter);
    _measureAfterScan = afterEachScan;
  }
  /// Whether songs are being measured, and how far that is.
  bool measuring() const { return _measuring; }
  std::size_t measured() const { return _measured; }
  std::size_t measureTotal() const { return _measureTotal; }
  /// The text of the error that ended the last scan, or of the folders it could not list
  /// (whose songs it kept as they were).
  const std::optional<std::string>& scanError() const { return _scanError; }
  /// The folders the last scan that went through could not list.
  const std::vector<std::string>& unreadableFolders() const { return _unreadableFolders; }

  Task<void> loadCache();
  /// A full scan, then the measurement of the songs without loudness (the scan is over,
  /// `scanning` false, while they are measured); returns at once when one is already
  /// running.
  Task<void> scan();
  /// Measures the local songs that have no loudness yet on the workers, and keeps their
  /// loudness in the cache. Returns at once when a measurement runs.
  Task<void> measureLoudness();
  /// The desktop folders that are directories, or that could not be looked at (a folder
  /// that is not there is left out).
  Task<std::vector<std::string>> findRoots();

  Task<void> addWebSource(std::string source, std::vector<Track> tracks);
  Task<void> removeWebSource(std::string source);
  Task<void> updateWebTracks(std::map<std::string, Track> changes);
  std::size_t webTrackCount(const std::string& source) const;

  TrackRef trackByPath(const std::string& path) const { return _index->trackByPath(path); }
  /// The song of a local file opened from outside: the library's record of it, else one
  /// made from the file's tags (read on a worker) by the rules of a scan, in its own album.
  Task<TrackRef> songForFile(std::string path) const;
  const std::vector<TrackRef>& tracksByArtist(const std::string& name) const {
    return _index->tracksByArtist(name);
  }
  const std::vector<TrackRef>& tracksByGenre(const std::string& name) const {
    return _index->tracksByGenre(name);
  }
  std::vector<std::shared_ptr<const Album>> albumsByArtist(const std::string& name) const {
    return _index->albumsByArtist(name);
  }
  std::vector<TrackRef> searchTracks(const std::string& query) const {
    return _index->searchTracks(query);
  }
  std::vector<std::shared_ptr<const Album>> searchAlbums(const std::string& query) const {
    return _index->searchAlbums(query);
  }
  std::vector<std::string> searchArtists(const std::string& query) const {
    return _index->searchArtists(query);
  }

 private:
  Task<void> runScan();
  /// Builds the index of the current song lists on a worker and shows it.
  Task<void> rebuild();
  /// Makes `index`, the `build`th one started, the current one unless a later one already
  /// is; then the revision moves on and listeners hear of it.
  void show(std::shared_ptr<const LibraryIndex> index, unsigned long build);
  Task<void> saveCache();

  /// Which file the cache file is and when it was last changed; none when it is not there.
  struct CacheFileState {
    std::uint64_t device = 0, inode = 0;
    std::int64_t sizeBytes = 0, modifiedNs = 0;
    bool operator==(const CacheFileState&) const = default;
  };
  static std::optional<CacheFileState> cacheFileState(const std::filesystem::path& file);

  const platform::TagReader& _tagReader;
  platform::AtomicFileWriter _cache;
  std::vector<std::string> _desktopFolders;
  std::vector<TrackRef> _localTracks;
  std::vector<TrackRef> _webTracks;
  std::vector<std::string> _webSources;
  std::shared_ptr<const LibraryIndex> _index = std::make_shared<LibraryIndex>();
  int _revision = 0;
  unsigned long _buildsStarted = 0;
  unsigned long _buildShown = 0;
  bool _scanning = false;
  std::size_t _scanned = 0;
  std::size_t _scanTotal = 0;
  std::vector<std::string> _roots;
  std::optional<std::string> _scanError;
  std::vector<std::string> _unreadableFolders;
  // The cache file as the last save that holds the lists as they are left it; none while
  // a save is due or has failed. A scan that changes nothing need not write it again.
  std::optional<CacheFileState> _savedCache;
  unsigned long _savesStarted = 0;
  std::shared_ptr<const platform::LoudnessMeter> _meter;
  // Songs that could not be measured in this run, not tried again until they change.
  std::unordered_set<std::string> _unmeasurable;
  bool _measureAfterScan = true;
  bool _measuring = false;
  std::size_t _measured = 0;
  std::size_t _measureTotal = 0;
};

}  // namespace hv
