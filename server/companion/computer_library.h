// This computer's songs: the music folders, scanned with the app's own library code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/library.h"
#include "app/platform/crypto.h"
#include "app/platform/tag_reader.h"
#include "server/companion/song_records.h"

namespace hv::companion {

/// The songs of the music folders, by the app's walk rules and tag reading, with a cache
/// file of their own. Once started it looks at the folders every `rescanEvery` and scans
/// them again when a music file was added, changed or removed, so the song count and the
/// version follow the folders. A folder that cannot be listed keeps its songs (a full
/// descriptor table is no reason to empty the library) and is reported once. After the
/// first scan and every later one, once the songs' loudness is measured, it prints
/// "harmovia-server library: N songs". Loop
/// thread only.
class ComputerLibrary {
 public:
  ComputerLibrary(const platform::TagReader& tagReader, const platform::Crypto& crypto,
                  std::vector<std::string> musicFolders, std::filesystem::path cacheFile,
                  Duration rescanEvery);

  /// Loads the cache and starts following the folders, until destroyed.
  void start();
  /// Measures the songs' loudness after each scan, once their list is out, and sends the
  /// list again with it. Before `start`.
  void setLoudnessMeter(std::shared_ptr<const platform::LoudnessMeter> meter) {
    _library.setLoudnessMeter(std::move(meter), false);
  }

  const std::vector<std::string>& musicFolders() const { return _musicFolders; }
  /// The songs as of the last scan (none before it ends, unless the cache had some).
  const std::shared_ptr<const SongList>& songs() const { return _songs; }
  bool scanning() const { return _library.scanning(); }
  /// The music folders the last scan found.
  const std::vector<std::string>& foundFolders() const { return _library.roots(); }
  /// When the folders were last found as the songs say (Unix seconds); none before that.
  std::optional<std::int64_t> lastScan() const { return _lastScan; }

 private:
  Task<void> _follow();
  Task<void> _scan();
  /// Whether a music file appeared, went, or changed size or time since the last scan.
  Task<bool> _foldersChanged();
  Task<void> _takeSongs();

  const platform::Crypto& _crypto;
  std::vector<std::string> _musicFolders;
  Duration _rescanEvery;
  Library _library;
  std::shared_ptr<const SongList> _songs = std::make_shared<const SongList>();
  std::optional<std::int64_t> _lastScan;
  /// The scan error printed last; none after a scan without one.
  std::optional<std::string> _reportedError;
  // Last, so the following ends before the rest goes.
  TaskScope _work;
};

}  // namespace hv::companion
