/*
 * Finds a picture for an artist, trying the cheapest source first: a photo already saved, then
 * files in the music folders, the computers the tracks come from, and the online services. When
 * none has one, an album cover of the given tracks stands in. Requests for the same normalised
 * name share one search through `_running`. A photo found is written to the directory, remembered
 * in `_photos` and announced through `artistPhotosChanged`. These maps are used without a lock, so
 * only the disk search is handed to the background.
 */
#include "app/metadata/artist_photo_finder.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "app/async/background.h"
#include "app/library/folder_walk.h"
#include "app/library/pc_track_ref.h"
#include "app/metadata/cover_rules.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

/// Tracks whose saved covers may stand in for a photo, and tracks whose covers may be
/// looked for (without going online) when none is saved.
constexpr std::size_t kStandInCachedTracks = 25;
constexpr std::size_t kStandInLookups = 3;
/// Music folders listed in the search for a photo file.
constexpr std::size_t kMostPhotoFolders = 20;
/// Photo files of this size or more are not taken.
constexpr std::uintmax_t kLocalPhotoLimit = 10u << 20;

// Spellings that normalise alike share one file. Saving and looking up both take the name from
// here; if they differed, a saved photo would not be found again.
std::string artistFileName(const std::string& norm) {
  return "artist_" + cover_rules::hash(norm) + ".img";
}

std::string lastComponent(const std::string& folder) {
  const auto slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

/// The folders of the local tracks and the folders above them, in order, without repeats.
std::vector<std::string> photoFolders(const std::vector<TrackRef>& tracks) {
  std::vector<std::string> folders;
  auto add = [&folders](std::string folder) {
    if (folder.empty() || folders.size() >= kMostPhotoFolders) return;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  };
  for (const auto& track : tracks) {
    if (folders.size() >= kMostPhotoFolders) break;
    // These tracks have no folder that can be listed on the local disk.
    if (track->isNetwork() || track->isContent()) continue;
    const auto folder = track->folder();
    add(folder);
    const auto slash = folder.rfind('/');
    // "/music/Band/Album" also adds "/music/Band", where an artist picture often lies. For
    // "/music" the cut leaves an empty text, which `add` drops.
    add(slash == std::string::npos ? std::string() : folder.substr(0, slash));
  }
  return folders;
}

/// The whole file, or none when it cannot be read.
std::optional<Bytes> readWhole(const fs::path& path, std::uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that became shorter since its size was taken counts as unreadable, rather than giving a
  // picture with a blank end.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

/// The first wanted photo file of the folder, matched without letter case.
std::optional<Bytes> photoInFolder(const std::string& folder, const std::string& norm) {
  std::vector<std::string> wanted = {"artist.jpg", "artist.jpeg", "artist.png"};
  // A folder named after the artist holds the artist's own picture as its folder picture.
  if (cover_rules::normArtist(lastComponent(folder)) == norm) {
    wanted.push_back("folder.jpg");
    wanted.push_back("folder.png");
  }
  std::error_code error;
  const auto files = filesByLowerCaseName(folder, error);
  if (error) return std::nullopt;
  // The order of `wanted` decides, not that of the folder: "artist.png" wins over "folder.jpg". A
  // file that is unfit or unreadable lets the next name try.
  for (const auto& name : wanted) {
    const auto found = files.find(name);
    if (found == files.end()) continue;
    std::error_code sizeError;
    const auto size = fs::file_size(found->second, sizeError);
    // An empty file is no photo.
    if (sizeError || size == 0 || size >= kLocalPhotoLimit) continue;
    if (auto bytes = readWhole(found->second, size)) return bytes;
  }
  return std::nullopt;
}

/// The first photo file found in the folders, or none. A blocking disk job.
std::optional<Bytes> localArtistPhoto(const std::vector<std::string>& folders,
                                      const std::string& norm) {
  for (const auto& folder : folders)
    if (auto bytes = photoInFolder(folder, norm)) return bytes;
  return std::nullopt;
}

}  // namespace

ArtistPhotoFinder::ArtistPhotoFinder(Collaborators collaborators,
                                     OnlineArtistPhotos::Collaborators online)
    : _c(std::move(collaborators)), _online(std::move(online)) {}

Task<std::optional<std::string>> ArtistPhotoFinder::image(std::string name,
                                                          std::vector<TrackRef> tracks) {
  if (!cover_rules::isRealArtist(name)) co_return co_await _albumStandIn(std::move(tracks));
  if (auto photo = cachedPhoto(name)) co_return photo;
  auto norm = cover_rules::normArtist(name);
  SharedOperation<std::optional<std::string>> running;
  // Nothing is awaited between this lookup and the filing below, so no second request for the name
  // can slip in and start its own search.
  if (const auto found = _running.find(norm); found != _running.end()) {
    running = found->second;
  } else {
    // Filed before it starts: a search that ends at once removes itself again.
    _running.emplace(norm, running);
    // The search gets copies, because the tracks are needed again below if it finds nothing.
    running.start(_run(name, norm, tracks), "artist photo search");
  }
  auto photo = co_await running.result();
  if (photo) co_return photo;
  co_return co_await _albumStandIn(std::move(tracks));
}

Task<std::optional<std::string>> ArtistPhotoFinder::_albumStandIn(std::vector<TrackRef> tracks) {
  // Saved covers of up to 25 tracks are checked before the first lookup is awaited, so a cover at
  // hand for the tenth track beats looking one up for the first.
  for (std::size_t i = 0; i < tracks.size() && i < kStandInCachedTracks; ++i)
    if (auto path = _c.covers.cachedPath(*tracks[i])) co_return path;
  for (std::size_t i = 0; i < tracks.size() && i < kStandInLookups; ++i) {
    try {
      auto looking = _c.covers.cover(tracks[i], false);
      auto found = co_await std::move(looking);
      if (found) co_return found;
    } catch (const std::exception&) {
      // The next track may do.
    }
  }
  co_return std::nullopt;
}

Task<std::optional<std::string>> ArtistPhotoFinder::_run(std::string name, std::string norm,
                                                         std::vector<TrackRef> tracks) {
  // Held in the coroutine until the search has ended, across all its awaits.
  const auto keepAlive = _c.keepAlive();
  std::optional<std::string> photo;
  try {
    auto search = _find(std::move(name), norm, std::move(tracks));
    photo = co_await std::move(search);
  } catch (...) {
    // Removed on failure as well as on success; an entry left behind would make later requests
    // join this finished search instead of starting a new one.
    _running.erase(norm);
    throw;
  }
  _running.erase(norm);
  co_return photo;
}

Task<std::optional<std::string>> ArtistPhotoFinder::_find(std::string name, std::string norm,
                                                          std::vector<TrackRef> tracks) {
  auto preparing = _online.prepare();
  co_await std::move(preparing);
  // The folder list is built here, before the job starts, so the worker gets only its own copies
  // of texts and no tracks.
  auto reading = runInBackground(
      [folders = photoFolders(tracks), norm] { return localArtistPhoto(folders, norm); });
  if (auto bytes = co_await std::move(reading)) {
    auto saving = _save(norm, std::move(*bytes));
    co_return co_await std::move(saving);
  }
  // Asked even when online lookups are off; that setting only stops the step after this one.
  if (_c.computerArtistArt) {
    auto asking = _computerPhoto(name, norm, tracks);
    if (auto photo = co_await std::move(asking)) co_return photo;
  }
  if (!_c.online) co_return std::nullopt;
  auto searching = _online.find(std::move(name), norm, std::move(tracks));
  auto bytes = co_await std::move(searching);
  if (!bytes) co_return std::nullopt;
  auto saving = _save(std::move(norm), std::move(*bytes));
  co_return co_await std::move(saving);
}

Task<std::optional<std::string>> ArtistPhotoFinder::_computerPhoto(std::string name,
                                                                   std::string norm,
                                                                   std::vector<TrackRef> tracks) {
  const auto ask = _c.computerArtistArt;
  std::set<std::string> askedComputers;
  for (const auto& track : tracks) {
    const auto ref = PcTrackRef::of(*track);
    // Each computer is asked once, with its first track: two tracks from one computer and one from
    // another make two requests. A computer that failed is not tried again in this search.
    if (!ref || !askedComputers.insert(ref->computerId).second) continue;
    std::optional<Bytes> bytes;
    try {
      auto request = ask(track, name);
      bytes = co_await std::move(request);
    } catch (const std::exception&) {
      continue;  // the computer may be away; the next one or the services may know
    }
    if (bytes && !bytes->empty()) {
      // Outside the try above: an error while saving ends the whole search, whereas a failed
      // request only moves on to the next computer.
      auto saving = _save(norm, std::move(*bytes));
      co_return co_await std::move(saving);
    }
  }
  co_return std::nullopt;
}

Task<std::string> ArtistPhotoFinder::_save(std::string norm, Bytes bytes) {
  const auto file = _c.directory.path() / artistFileName(norm);
  auto writing = _c.directory.write(file, std::move(bytes));
  // The file is written before its path is remembered and the change announced, so whoever reacts
  // to the change finds the photo through `cachedPhoto`.
  co_await std::move(writing);
  auto path = file.string();
  _photos[norm] = path;
  _c.artistPhotosChanged.set(_c.artistPhotosChanged.value() + 1);
  co_return path;
}

std::optional<std::string> ArtistPhotoFinder::cachedPhoto(const std::string& name) {
  const auto norm = cover_rules::normArtist(name);
  if (const auto known = _photos.find(norm); known != _photos.end()) return known->second;
  auto path = _c.directory.knownPath(artistFileName(norm));
  // Only a hit is remembered; after a miss the directory is asked again next time, so a file it
  // learns of later is still found.
  if (path) _photos[norm] = *path;
  return path;
}

// Answers at once from what is already saved and starts no search, unlike `image`.
std::optional<std::string> ArtistPhotoFinder::cachedImage(const std::string& name,
                                                          const std::vector<TrackRef>& tracks) {
  if (auto photo = cachedPhoto(name)) return photo;
  for (std::size_t i = 0; i < tracks.size() && i < kStandInCachedTracks; ++i)
    if (auto path = _c.covers.cachedPath(*tracks[i])) return path;
  return std::nullopt;
}

void ArtistPhotoFinder::clear() {
  // Only what is held in memory goes. Saved files stay, so `cachedPhoto` may find them again
  // through the directory, and a search still running goes on and files its result.
  _photos.clear();
  _online.clear();
}

}  // namespace hv
