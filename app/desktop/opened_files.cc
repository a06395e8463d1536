#include "app/desktop/opened_files.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "app/library/file_names.h"

namespace hv {
namespace {

// Named as the shell names one opened song: its name without the extension.
std::string titleOf(const std::string& given) {
  std::string name = readableName(given);
  if (name.empty()) name = "Song";
  if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
    name = name.substr(0, dot);
  return name;
}

}  // namespace

std::optional<std::vector<TrackRef>> openedFileTracks(
    const Library& library, const std::vector<platform::HostArguments>& items) {
  std::vector<TrackRef> songs;
  for (const auto& item : items) {
    const auto uri = item.find("uri");
    if (uri == item.end()) return std::nullopt;
    std::unique_ptr<gchar, decltype(&g_free)> local(
        g_filename_from_uri(uri->second.c_str(), nullptr, nullptr), &g_free);
    if (!local) return std::nullopt;
    const std::string path = local.get();
    if (auto known = library.trackByPath(path)) {
      songs.push_back(known);
      continue;
    }
    Track::Fields fields;
    fields.path = path;
    const auto name = item.find("name");
    fields.title = titleOf(name != item.end() && !name->second.empty()
                               ? name->second
                               : std::filesystem::path(path).filename().string());
    fields.artist = "Unknown Artist";
    fields.album = "Opened files";
    fields.genre = "Unknown Genre";
    songs.push_back(std::make_shared<const Track>(std::move(fields)));
  }
  return songs;
}

}  // namespace hv
