// CopyFolder: the folder of downloaded song copies on disk, and the half-done copy being
// written into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/background.h"
#include "app/async/byte_stream.h"
#include "app/async/task.h"

namespace hv {

/// Owned by the download-ahead cache. Every file operation runs off the loop on one
/// worker, in the order asked, so a copy is written, published, trimmed or deleted in
/// turn. A copy is written under its name with ".part" after it and renamed to its name
/// only when complete; a ".part" file is never offered. Failures of a copy being written
/// raise std::runtime_error; the folder's other operations give what they managed.
class CopyFolder {
 public:
  /// A copy being written; its file belongs to the worker.
  class Part;

  explicit CopyFolder(std::filesystem::path path);

  const std::filesystem::path& path() const { return _path; }

  /// Creates the folder. Half-done copies of the last run go; gives the complete ones'
  /// names.
  Task<std::set<std::string>> open();
  /// Starts the copy `name`, empty.
  Task<std::shared_ptr<Part>> begin(const std::string& name);
  Task<void> write(std::shared_ptr<Part> part, Bytes chunk);
  /// Offers the copy under its name, when the disk holds exactly `count` bytes of it.
  Task<void> publish(std::shared_ptr<Part> part, std::uint64_t count);
  /// Deletes the half-done copy.
  Task<void> discard(std::shared_ptr<Part> part);
  /// Deletes the least recently used copies, except those in `keep`, until the folder holds
  /// at most `limit` bytes. Gives the names deleted.
  Task<std::vector<std::string>> trim(std::set<std::string> keep, std::uint64_t limit);
  /// Deletes everything in the folder.
  Task<void> clear();

 private:
  std::filesystem::path _path;
  SerialWorker _disk;
};

}  // namespace hv
