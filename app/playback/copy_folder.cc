/*
 * Keeps finished downloads as files in one folder and does all its disk work in jobs run by _disk,
 * so the callers only wait. A download goes through begin, a write for each chunk and then publish
 * or discard, all sharing one Part. Until publish has checked the size and renamed the file, it
 * carries a suffix that marks it as unfinished. open prepares the folder and belongs before the
 * first download, because it deletes unfinished files. trim keeps the folder within a size by
 * removing the oldest copies.
 */
#include "app/playback/copy_folder.h"

#include <algorithm>
#include <fstream>

namespace hv {
namespace fs = std::filesystem;

namespace {

// The name alone tells unfinished files from complete ones, so a copy's own name must not end in
// this.
constexpr const char* kPartSuffix = ".part";

bool isPart(const std::string& name) {
  return name.ends_with(kPartSuffix);
}

struct Copy {
  fs::path path;
  std::string name;
  std::uint64_t size;
  // The file's last write time; sorting by it is what puts the least recently used copy first.
  fs::file_time_type used;
};

// The complete copies in `dir`, least recently used first, and their total size.
std::pair<std::vector<Copy>, std::uint64_t> copiesIn(const fs::path& dir) {
  std::vector<Copy> copies;
  std::uint64_t total = 0;
  std::error_code error;
  // The error code form does not throw: a folder that is missing or unreadable gives an empty
  // list.
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::error_code statError;
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(statError) || isPart(name)) continue;
    const auto size = it->file_size(statError);
    const auto used = it->last_write_time(statError);
    if (statError) continue;
    copies.push_back({it->path(), name, size, used});
    total += size;
  }
  std::sort(copies.begin(), copies.end(),
            [](const Copy& a, const Copy& b) { return a.used < b.used; });
  return {std::move(copies), total};
}

}  // namespace

// Used on the worker only: every step below runs there, in the order the download asks.
class CopyFolder::Part {
 public:
  // Opens and empties the file straight away. A failure to open is not thrown here but shows at
  // the first write.
  Part(fs::path where, fs::path complete)
      : _path(std::move(where)), _complete(std::move(complete)), _out(_path, kWriteFlags) {}

  void write(const Bytes& chunk) {
    if (!_out) throw std::runtime_error("couldn\u2019t create " + _path.string());
    _out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
    // The stream buffers, so a full disk may show only later; publish() therefore checks once more
    // after closing.
    if (!_out) throw std::runtime_error("couldn\u2019t write " + _path.string());
  }

  // Gives the file its final name only when it is whole. Closing comes first, as it flushes the
  // buffer and makes the size on disk final. If 5000 bytes were expected and 4096 are there, it
  // throws and the unfinished file stays until discard() or the next open().
  void publish(std::uint64_t count) {
    _out.close();
    if (!_out) throw std::runtime_error("couldn\u2019t write " + _path.string());
    if (fs::file_size(_path) != count)
      throw std::runtime_error("incomplete download (" + std::to_string(fs::file_size(_path)) +
                               " of " + std::to_string(count) + " bytes written)");
    // Both names lie in the same folder, so the complete name appears in one step and never stands
    // for half a file.
    fs::rename(_path, _complete);
  }

  // Errors are ignored because a file left behind is cleared away by the next open().
  void discard() {
    _out.close();
    std::error_code ignored;
    fs::remove(_path, ignored);
  }

 private:
  static constexpr auto kWriteFlags = std::ios::binary | std::ios::trunc;

  // Declared before the stream on purpose: members are initialised in this order, and the stream
  // opens this path.
  fs::path _path;
  fs::path _complete;
  std::ofstream _out;
};

CopyFolder::CopyFolder(fs::path path) : _path(std::move(path)) {}

// Returns the names of the complete copies and deletes what interrupted downloads left. Called
// during a download, it would delete that download's file too.
Task<std::set<std::string>> CopyFolder::open() {
  auto listing = _disk.run([dir = _path] {
    std::error_code error;
    fs::create_directories(dir, error);
    std::set<std::string> complete;
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const std::string name = it->path().filename().string();
      if (isPart(name)) {
        std::error_code ignored;
        fs::remove(it->path(), ignored);
      } else {
        complete.insert(name);
      }
    }
    return complete;
  });
  co_return co_await std::move(listing);
}

Task<std::shared_ptr<CopyFolder::Part>> CopyFolder::begin(const std::string& name) {
  // The Part is built inside the job because its constructor already touches the disk.
  auto creating = _disk.run([part = _path / (name + kPartSuffix), complete = _path / name] {
    return std::make_shared<Part>(part, complete);
  });
  co_return co_await std::move(creating);
}

Task<void> CopyFolder::write(std::shared_ptr<Part> part, Bytes chunk) {
  auto writing =
      _disk.run([part = std::move(part), chunk = std::move(chunk)] { part->write(chunk); });
  co_await std::move(writing);
}

Task<void> CopyFolder::publish(std::shared_ptr<Part> part, std::uint64_t count) {
  auto publishing = _disk.run([part = std::move(part), count] { part->publish(count); });
  co_await std::move(publishing);
}

Task<void> CopyFolder::discard(std::shared_ptr<Part> part) {
  auto discarding = _disk.run([part = std::move(part)] { part->discard(); });
  co_await std::move(discarding);
}

// Removes the oldest copies until the total fits, and returns their names so the caller can forget
// them. With a limit of 100 and copies of 40, 50 and 30, oldest first, only the 40 goes, leaving
// 80. Names in keep count towards the total but stay, so the folder can remain above the limit.
Task<std::vector<std::string>> CopyFolder::trim(std::set<std::string> keep, std::uint64_t limit) {
  auto trimming = _disk.run([dir = _path, keep = std::move(keep), limit] {
    auto [copies, total] = copiesIn(dir);
    std::vector<std::string> removed;
    for (const auto& copy : copies) {
      if (total <= limit) break;
      if (keep.contains(copy.name)) continue;
      std::error_code removeError;
      // A copy that could not be removed still takes up space, so it is neither subtracted nor
      // reported, and the next one is tried.
      if (!fs::remove(copy.path, removeError) || removeError) continue;
      removed.push_back(copy.name);
      total -= copy.size;
    }
    return removed;
  });
  co_return co_await std::move(trimming);
}

// Empties the folder but leaves it in place for later downloads. Unfinished files go as well, and
// one entry that cannot be deleted does not stop the others.
Task<void> CopyFolder::clear() {
  auto clearing = _disk.run([dir = _path] {
    std::error_code error;
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  });
  co_await std::move(clearing);
}

}  // namespace hv
