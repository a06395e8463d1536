// Replacing a file so that a crash or a full disk leaves the old or the new contents whole.
#pragma once

#include <filesystem>
#include <string_view>

namespace hv::platform {

/// Writes `contents` to a temporary file beside `path`, flushes it to disk and renames it
/// over `path`. Creates missing parent folders. Raises std::system_error on failure, in
/// which case `path` is untouched and the temporary file is removed. Blocking; any thread.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

/// Removes temporary files that writers of `path` killed mid-write left behind. Only files
/// older than a minute go, so another process's write in progress is left alone.
void removeLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace hv::platform
