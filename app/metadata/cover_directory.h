// CoverDirectory: the cover cache folder, what is known to be in it, and its disk queue.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "app/async/background.h"
#include "app/async/byte_stream.h"
#include "app/async/task.h"

namespace hv {

/// The folder that holds album covers and artist photos, the names of the files known to
/// be in it, and the one worker queue that every read and write of it runs on, in the order
/// given, so a slow disk never stutters the window and no write overtakes another. Loop
/// thread only, except the jobs handed to `run`.
class CoverDirectory {
 public:
  explicit CoverDirectory(std::filesystem::path path);

  /// The folder (it may not exist yet).
  const std::filesystem::path& path() const { return _path; }
  /// Makes sure the folder exists and notes the files already in it. Raises when the
  /// folder cannot be made.
  Task<void> list();
  /// Whether the folder was listed or written since it was last cleared.
  bool known() const { return _known; }
  /// Whether a file of this name is noted.
  bool contains(const std::string& name) const { return _files.contains(name); }
  /// The path of a noted file, once the folder is known; none otherwise.
  std::optional<std::string> knownPath(const std::string& name) const;
  /// Notes a file that is now in the folder.
  void note(const std::filesystem::path& file);
  /// Writes `bytes` as `file` atomically, after the reads and writes given before it, and
  /// notes it. Raises when it cannot be written.
  Task<void> write(std::filesystem::path file, Bytes bytes);
  /// Runs a blocking disk job in the folder's queue.
  template <class F>
  Task<std::invoke_result_t<F>> run(F job) {
    return _disk.run(std::move(job));
  }
  /// Forgets every file and deletes the folder.
  Task<void> clear();

 private:
  std::filesystem::path _path;
  SerialWorker _disk;
  bool _known = false;
  std::set<std::string> _files;
};

}  // namespace hv
