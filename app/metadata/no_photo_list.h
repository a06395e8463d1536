// NoPhotoList: the artists whose online photo search found nothing, kept for a month so
// that fruitless searches are not repeated on every start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/metadata/cover_directory.h"
#include "app/metadata/shared_operation.h"

namespace hv {

/// Saved as a JSON object (normalised name → milliseconds since the epoch) in the cover
/// directory. Loop thread only; reads and writes run on the directory's queue.
class NoPhotoList {
 public:
  /// The wall-clock time in milliseconds since the Unix epoch.
  using EpochClock = std::function<std::int64_t()>;

  /// The file in the cover directory that holds the list.
  static constexpr const char* kFileName = "artists_without_photo.json";

  /// `clock` unset is the system clock.
  NoPhotoList(CoverDirectory& directory, EpochClock clock, KeepAlive keepAlive);

  /// Reads the list once, on the first call; calls made meanwhile wait for the same reading.
  Task<void> load();
  /// Whether a search for the artist found nothing within the last month.
  bool recent(const std::string& norm) const;
  /// Notes that a search for the artist found nothing, now, and saves the list.
  Task<void> remember(std::string norm);
  /// Forgets every artist (the file goes with the cover directory).
  void clear() { _times = {}; }

 private:
  Task<bool> _read();
  std::int64_t _now() const;

  CoverDirectory& _directory;
  EpochClock _clock;
  KeepAlive _keepAlive;
  // Normalised name → milliseconds since the epoch.
  std::map<std::string, std::int64_t> _times;
  std::optional<SharedOperation<bool>> _loading;
};

}  // namespace hv
