#include "app/library/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/library/track.h"

namespace hv {
namespace {

constexpr int kMaxDepth = 12;
constexpr std::size_t kWalkers = 4;
constexpr std::array<std::string_view, 4> kNeverEntered = {
    "Android", "LOST.DIR", "System Volume Information", "node_modules"};
constexpr std::array<std::string_view, 8> kExtensions = {".mp3", ".flac", ".m4a",  ".aac",
                                                         ".ogg", ".oga",  ".opus", ".wav"};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

FileStamp stampOf(const struct stat& info) {
  const std::int64_t ms =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return FileStamp{static_cast<std::int64_t>(info.st_size), ms};
}

UnreadableFolder unreadable(const std::string& folder, int error) {
  return {folder, std::generic_category().message(error)};
}

// One entry of the open folder `dir` at `folder`: a music file goes to `found`, a folder
// to be walked to `enter`.
template <class Enter>
void visit(DIR* dir, const std::string& folder, const dirent* entry, FoundMusic& found,
           Enter&& enter) {
  const std::string name = entry->d_name;
  if (name.empty() || name[0] == '.' || name[0] == '$') return;
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  unsigned char type = entry->d_type;
  std::optional<FileStamp> stamp;
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    if (type == DT_REG) stamp = stampOf(info);
  }
  if (type == DT_DIR) {
    if (std::find(kNeverEntered.begin(), kNeverEntered.end(), name) == kNeverEntered.end())
      enter(std::move(path));
  } else if (type == DT_REG && isMusicFileName(name)) {
    // Relative to the open folder: no walk of the whole path again for each file.
    struct stat info;
    if (!stamp && fstatat(dirfd(dir), entry->d_name, &info, 0) == 0) stamp = stampOf(info);
    found.files.push_back({std::move(path), stamp});
  }
}

// Opens `folder`; none when it cannot be, which `found` then tells when it matters.
std::unique_ptr<DIR, DirCloser> open(const std::string& folder, FoundMusic& found) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  // Gone since it was seen (or never there): nothing to find. Any other failure leaves its
  // songs unknown, which is not the same as none.
  if (!dir && errno != ENOENT && errno != ENOTDIR)
    found.unreadable.push_back(unreadable(folder, errno));
  return dir;
}

void walk(const std::string& folder, int depth, FoundMusic& found) {
  if (depth > kMaxDepth) return;
  const auto dir = open(folder, found);
  if (!dir) return;
  const std::size_t filesBefore = found.files.size();
  const std::size_t unreadableBefore = found.unreadable.size();
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno == 0) return;
      // Listed part way: the part is not the folder.
      const int error = errno;
      found.files.erase(found.files.begin() + static_cast<long>(filesBefore), found.files.end());
      found.unreadable.erase(found.unreadable.begin() + static_cast<long>(unreadableBefore),
                             found.unreadable.end());
      found.unreadable.push_back(unreadable(folder, error));
      return;
    }
    visit(dir.get(), folder, entry, found, [&](std::string path) { walk(path, depth + 1, found); });
  }
}

void append(FoundMusic& to, FoundMusic&& from) {
  to.files.insert(to.files.end(), std::make_move_iterator(from.files.begin()),
                  std::make_move_iterator(from.files.end()));
  to.unreadable.insert(to.unreadable.end(), std::make_move_iterator(from.unreadable.begin()),
                       std::make_move_iterator(from.unreadable.end()));
}

// As `walk`, with the folders below `folder` shared out between up to `kWalkers` threads:
// listing and looking at a tree of small files is one system call after another, and
// several threads make them side by side. Each folder's
// findings are kept apart and joined in listing order, so the result is the same.
FoundMusic walkShared(const std::string& folder, int depth) {
  FoundMusic found;
  if (depth > kMaxDepth) return found;
  const auto dir = open(folder, found);
  if (!dir) return found;
  // In listing order: the files met directly, or one folder to walk.
  struct Part {
    std::string folder;
    FoundMusic found;
  };
  std::vector<Part> parts(1);
  std::vector<std::size_t> folders;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno == 0) break;
      const int error = errno;
      return FoundMusic{.files = {}, .unreadable = {unreadable(folder, error)}};
    }
    visit(dir.get(), folder, entry, parts.back().found, [&](std::string path) {
      folders.push_back(parts.size());
      parts.push_back({std::move(path), {}});
      parts.emplace_back();
    });
  }
  if (folders.size() == 1) {
    // One folder alone (a music folder holding one collection): share out below it.
    Part& only = parts[folders.front()];
    only.found = walkShared(only.folder, depth + 1);
  } else if (!folders.empty()) {
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
      for (std::size_t k; (k = next++) < folders.size();) {
        Part& part = parts[folders[k]];
        walk(part.folder, depth + 1, part.found);
      }
    };
    const std::size_t helpers =
        std::min<std::size_t>(
            {kWalkers, std::max(1u, std::thread::hardware_concurrency()), folders.size()}) -
        1;
    std::vector<std::future<void>> helping;
    try {
      for (std::size_t i = 0; i < helpers; ++i)
        helping.push_back(std::async(std::launch::async, work));
    } catch (const std::system_error&) {
      // No more threads to be had: those there are walk them all.
    }
    work();
    for (auto& helper : helping) helper.get();
  }
  for (Part& part : parts) append(found, std::move(part.found));
  return found;
}

}  // namespace

bool isMusicFileName(const std::string& name) {
  const auto dot = name.rfind('.');
  // A name such as ".mp3" is all extension and does not count.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

FoundMusic findMusicFiles(const std::string& root) {
  return walkShared(root, 0);
}

bool isBelowFolder(std::string_view path, std::string_view folder) {
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

std::optional<FileStamp> readFileStamp(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return stampOf(info);
}

std::map<std::string, std::filesystem::path> filesByLowerCaseName(
    const std::filesystem::path& folder, std::error_code& error) {
  std::map<std::string, std::filesystem::path> files;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code kindError;
    // This check follows symbolic links, so a link to a regular file is included. `emplace` keeps
    // the first of two names that differ only in case.
    if (entry->is_regular_file(kindError))
      files.emplace(lowerCase(entry->path().filename().string()), entry->path());
  }
  return files;
}

}  // namespace hv
