/*
 * Keeps a set of the file names in one folder, so that callers can tell what it holds without
 * touching the disk. Listing, writing and deleting go through one serial queue, while the set
 * itself changes outside those jobs, before or after the awaited one. Until a listing ends or a
 * file is noted, `knownPath` answers none.
 */
#include "app/metadata/cover_directory.h"

#include <string_view>
#include <system_error>

#include "app/platform/files/atomic_file.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

// The names of the files in the folder, which is made first when missing.
std::set<std::string> listFolder(const fs::path& directory) {
  fs::create_directories(directory);  // raises when it cannot be made
  std::set<std::string> names;
  std::error_code error;
  // A folder that cannot be read on ends the loop, and the names gathered so far are returned.
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code kindError;
    if (!entry->is_directory(kindError)) names.insert(entry->path().filename().string());
  }
  return names;
}

std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

CoverDirectory::CoverDirectory(fs::path path) : _path(std::move(path)) {}

Task<void> CoverDirectory::list() {
  auto listing = _disk.run([directory = _path] { return listFolder(directory); });
  auto names = co_await std::move(listing);
  // Merged rather than assigned, so files noted while the listing ran are kept.
  _files.merge(names);
  _known = true;
}

std::optional<std::string> CoverDirectory::knownPath(const std::string& name) const {
  if (_known && _files.contains(name)) return (_path / name).string();
  return std::nullopt;
}

void CoverDirectory::note(const fs::path& file) {
  _known = true;
  _files.insert(file.filename().string());
}

Task<void> CoverDirectory::write(fs::path file, Bytes bytes) {
  auto writing = _disk.run(
      [file, bytes = std::move(bytes)] { platform::writeFileAtomically(file, textOf(bytes)); });
  co_await std::move(writing);
  // Reached only when the write succeeded; a raised error leaves the file unnoted.
  note(file);
}

Task<void> CoverDirectory::clear() {
  _files.clear();
  _known = false;
  auto removing = _disk.run([directory = _path] {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  });
  co_await std::move(removing);
}

}  // namespace hv
