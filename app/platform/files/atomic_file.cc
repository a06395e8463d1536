/*
 * Replaces a file by writing a sibling with a random suffix, flushing it, renaming it over the
 * target and flushing the folder. The contents must reach the disk before the rename, or a power
 * cut could leave the target's name on incomplete data. An exception on the way unwinds through
 * `TemporaryFile`, which removes the sibling; a killed process skips that, so a separate sweep
 * finds leftovers by name and age.
 */
#include "app/platform/files/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

namespace hv::platform {
namespace {

constexpr const char* kTemporarySuffix = ".XXXXXX";

[[noreturn]] void raise(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes and removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target)
      : _path(target.string() + kTemporarySuffix) {
    // Replaces the six X in place, so `_path` holds the real name from here on.
    _fd = mkostemp(_path.data(), O_CLOEXEC);
    if (_fd < 0) raise("cannot create a file in " + target.parent_path().string());
  }
  ~TemporaryFile() {
    if (_fd >= 0) close(_fd);
    if (!_renamed) unlink(_path.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void write(std::string_view contents) {
    while (!contents.empty()) {
      const ssize_t written = ::write(_fd, contents.data(), contents.size());
      // A signal before any byte was written is no failure; a partial write just goes round again
      // with the rest.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) raise("cannot write " + _path);
      contents.remove_prefix(static_cast<size_t>(written));
    }
    if (fsync(_fd) != 0) raise("cannot flush " + _path);
    // `_fd` is cleared before the result is known, so the destructor cannot close the same
    // descriptor twice.
    if (close(std::exchange(_fd, -1)) != 0) raise("cannot close " + _path);
  }

  void renameTo(const std::filesystem::path& target) {
    if (rename(_path.c_str(), target.c_str()) != 0) raise("cannot replace " + target.string());
    _renamed = true;
  }

 private:
  std::string _path;
  int _fd = -1;
  bool _renamed = false;
};

// The rename itself survives a power cut only once the folder is flushed too.
void flushFolder(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so this is not reported as a failed write.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  TemporaryFile temporary(path);
  temporary.write(contents);
  temporary.renameTo(path);
  flushFolder(folder);
}

void removeLeftoverTemporaries(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const std::string prefix = path.filename().string() + ".";
  // For "a.json" the prefix "a.json." has 7 characters and the random part 6, so only names of 13
  // characters match.
  const std::size_t length = prefix.size() + std::string_view(kTemporarySuffix).size() - 1;
  const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != length || !name.starts_with(prefix)) continue;
    std::error_code ignored;
    if (entry.last_write_time(ignored) < stale) fs::remove(entry.path(), ignored);
  }
}

}  // namespace hv::platform
