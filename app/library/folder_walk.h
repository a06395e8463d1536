// Finding music files under the music folders. Blocking: runs on a background worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hv {

/// A file's size and modification time in milliseconds since the epoch, floored.
struct FileStamp {
  std::int64_t sizeBytes = 0;
  std::int64_t modifiedMs = 0;
};

/// A music file found by `findMusicFiles`.
struct MusicFile {
  std::string path;
  /// Its size and time when it was found; none when they could not be read.
  std::optional<FileStamp> stamp;
};

/// A folder that is there but could not be listed (no permission, no descriptor left, a
/// disk error): what it holds is unknown, not absent.
struct UnreadableFolder {
  std::string path;
  std::string error;
};

/// What `findMusicFiles` found below one folder.
struct FoundMusic {
  std::vector<MusicFile> files;
  /// In the order they were met; nothing found in them is in `files`.
  std::vector<UnreadableFolder> unreadable;
};

/// Every music file below `root`, in the order the file system lists them: folders up to
/// 12 levels deep, no symbolic links followed, hidden ("." or "$") names and system
/// folders skipped. A folder that is gone by the time it is listed is skipped; one that is
/// there but cannot be listed (`root` included) is named in `unreadable`.
FoundMusic findMusicFiles(const std::string& root);

/// Whether `path` is below `folder` (a folder written with or without "/" at its end).
bool isBelowFolder(std::string_view path, std::string_view folder);

/// Whether a file name has an accepted audio extension (".mp3", ".flac", …, any case).
bool isMusicFileName(const std::string& name);

/// None when the file's information cannot be read.
std::optional<FileStamp> readFileStamp(const std::string& path);

/// The regular files directly in `folder`, by their names in lower case, for finding
/// pictures whatever their letter case. `error` tells when the folder could not be listed.
std::map<std::string, std::filesystem::path> filesByLowerCaseName(
    const std::filesystem::path& folder, std::error_code& error);

}  // namespace hv
