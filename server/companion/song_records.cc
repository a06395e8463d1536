/*
 * Turns scanned tracks into the list the app is served. Each track is matched to the deepest music
 * folder that holds it, which gives the record its folder text and the list its counts per folder.
 * Identifiers come from the path alone, while the version comes from the full records, so an
 * edited tag changes the version but not the identifier.
 */
#include "server/companion/song_records.h"

#include <algorithm>

#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/song_record.h"

namespace hv::companion {
namespace {

// The folders from the music folder's own name down to the song's, joined by "/".
std::string songFolder(std::string_view path, std::string_view musicFolder) {
  // For "/home/a/Music" and "/home/a/Music/Rock/Album/x.mp3" the slashes are at 7 and 24, so 16
  // characters from 8 give "Music/Rock/Album".
  const auto parentOfFolder = musicFolder.rfind('/');
  const auto lastSlash = path.rfind('/');
  if (parentOfFolder == std::string_view::npos || lastSlash <= parentOfFolder + 1) return {};
  return std::string(path.substr(parentOfFolder + 1, lastSlash - parentOfFolder - 1));
}

// The name's extension with its dot, as the file has it; empty without one.
std::string extensionOf(std::string_view path) {
  // Without a slash, `rfind` gives `npos`, and adding 1 wraps to 0: the whole path is the name. A
  // leading dot alone makes no extension, so ".hidden" has none.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string() : std::string(name.substr(dot));
}

}  // namespace

std::size_t folderIndexOf(std::string_view path, const std::vector<std::string>& folders) {
  std::size_t found = folders.size();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string& folder = folders[i];
    // The slash after the prefix keeps "/Music2/a.mp3" out of "/Music"; "/" already ends in one.
    const bool holds = path.size() > folder.size() && path.starts_with(folder) &&
                       (path[folder.size()] == '/' || folder == "/");
    if (holds && (found == folders.size() || folder.size() > folders[found].size())) found = i;
  }
  return found;
}

std::string songId(const platform::Crypto& crypto, std::string_view path) {
  const auto digest = crypto.sha256(link::bytesOf(path));
  // 12 bytes are 96 bits, exactly 16 base64 characters, so no padding is needed.
  return link::toBase64Url(Bytes(digest.begin(), digest.begin() + 12));
}

nlohmann::ordered_json songRecord(const Track& track, const std::vector<std::string>& musicFolders,
                                  const platform::Crypto& crypto) {
  const std::size_t folder = folderIndexOf(track.path(), musicFolders);
  link::SongRecord record;
  if (folder < musicFolders.size()) record.folder = songFolder(track.path(), musicFolders[folder]);
  record.id = songId(crypto, track.path());
  record.extension = extensionOf(track.path());
  record.title = track.title();
  record.artist = track.artist();
  record.album = track.album();
  record.genre = track.genre();
  record.trackNumber = track.trackNumber();
  record.discNumber = track.discNumber();
  record.year = track.year();
  record.durationMs = track.durationMs();
  record.sizeBytes = track.sizeBytes();
  record.tagged = track.tagged();
  if (const auto loudness = track.loudness())
    record.loudness = link::SongLoudness{loudness->integratedLufs, loudness->peak};
  return link::songRecordJson(record);
}

SongList makeSongList(std::vector<TrackRef> tracks, const std::vector<std::string>& musicFolders,
                      const platform::Crypto& crypto) {
  // The version hashes the digests in list order, so sorting makes it independent of the order in
  // which the scan found the songs.
  std::sort(tracks.begin(), tracks.end(),
            [](const TrackRef& a, const TrackRef& b) { return a->path() < b->path(); });
  SongList list;
  list.perFolder.assign(musicFolders.size(), 0);
  // The digest of the records' digests: one pass, without holding every record at once.
  Bytes digests;
  digests.reserve(tracks.size() * 32);
  for (const auto& track : tracks) {
    const std::size_t folder = folderIndexOf(track->path(), musicFolders);
    // A song outside every music folder is counted in none, yet stays in the list and under its
    // identifier.
    if (folder < musicFolders.size()) ++list.perFolder[folder];
    const auto record = songRecord(*track, musicFolders, crypto);
    const auto digest = crypto.sha256(link::bytesOf(record.dump()));
    digests.insert(digests.end(), digest.begin(), digest.end());
    list.byId.emplace(record["id"].get<std::string>(), track);
  }
  list.version = link::toHex(crypto.sha256(digests)).substr(0, 16);
  list.tracks = std::move(tracks);
  return list;
}

}  // namespace hv::companion
