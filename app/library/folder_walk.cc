#include "app/library/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/library/track.h"

namespace hv {
namespace {

constexpr int kMaxDepth = 12;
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

void walk(const std::string& folder, int depth, FoundMusic& found) {
  if (depth > kMaxDepth) return;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) {
    // Gone since it was seen (or never there): nothing to find. Any other failure leaves
    // its songs unknown, which is not the same as none.
    if (errno != ENOENT && errno != ENOTDIR) found.unreadable.push_back(unreadable(folder, errno));
    return;
  }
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
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name[0] == '$') continue;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    unsigned char type = entry->d_type;
    std::optional<FileStamp> stamp;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (lstat(path.c_str(), &info) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      if (type == DT_REG) stamp = stampOf(info);
    }
    if (type == DT_DIR) {
      if (std::find(kNeverEntered.begin(), kNeverEntered.end(), name) == kNeverEntered.end())
        walk(path, depth + 1, found);
    } else if (type == DT_REG && isMusicFileName(name)) {
      // Relative to the open folder: no walk of the whole path again for each file.
      struct stat info;
      if (!stamp && fstatat(dirfd(dir.get()), entry->d_name, &info, 0) == 0) stamp = stampOf(info);
      found.files.push_back({std::move(path), stamp});
    }
  }
}

}  // namespace

bool isMusicFileName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

FoundMusic findMusicFiles(const std::string& root) {
  FoundMusic found;
  walk(root, 0, found);
  return found;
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
    if (entry->is_regular_file(kindError))
      files.emplace(lowerCase(entry->path().filename().string()), entry->path());
  }
  return files;
}

}  // namespace hv
