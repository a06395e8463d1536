/*
 * Turns opened items into local paths, all or nothing, and such paths into songs through the
 * library.
 */
#include "app/desktop/opened_files.h"

#include <gio/gio.h>

#include <memory>

namespace hv {

std::optional<std::vector<std::string>> openedFilePaths(
    const std::vector<platform::HostArguments>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) {
    const auto uri = item.find("uri");
    if (uri == item.end()) return std::nullopt;
    std::unique_ptr<gchar, decltype(&g_free)> local(
        g_filename_from_uri(uri->second.c_str(), nullptr, nullptr), &g_free);
    if (!local) return std::nullopt;
    paths.emplace_back(local.get());
  }
  return paths;
}

Task<std::vector<TrackRef>> openedFileTracks(const Library& library,
                                             std::vector<std::string> paths) {
  std::vector<TrackRef> songs;
  for (auto& path : paths) {
    auto making = library.songForFile(std::move(path));
    // Each song is awaited before the next is asked for, which keeps the list in path order.
    songs.push_back(co_await std::move(making));
  }
  co_return songs;
}

}  // namespace hv
