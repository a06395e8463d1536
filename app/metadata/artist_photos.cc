// MetadataLookup: artist photos from the artist's music folders or a paired computer, then
// online; an album cover stands in when there is none. Also the no-photo list, which keeps
// fruitless online searches from being repeated on every start.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app/async/loop_thread.h"
#include "app/library/folder_walk.h"
#include "app/library/whole_numbers.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/files/atomic_file.h"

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
    if (track->isNetwork() || track->isContent()) continue;
    const auto folder = track->folder();
    add(folder);
    const auto slash = folder.rfind('/');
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
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

/// The first wanted photo file of the folder, matched without letter case.
std::optional<Bytes> photoInFolder(const std::string& folder, const std::string& norm) {
  std::vector<std::string> wanted = {"artist.jpg", "artist.jpeg", "artist.png"};
  // A folder named after the artist holds the artist's own picture as its folder picture.
  if (MetadataLookup::normArtist(lastComponent(folder)) == norm) {
    wanted.push_back("folder.jpg");
    wanted.push_back("folder.png");
  }
  std::error_code error;
  const auto files = filesByLowerCaseName(folder, error);
  if (error) return std::nullopt;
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

/// The no-photo list as saved; empty when missing or unreadable. A blocking disk job.
std::map<std::string, std::int64_t> readNoPhotoList(const fs::path& file) {
  std::map<std::string, std::int64_t> loaded;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return loaded;
    const auto list = nlohmann::json::parse(in);
    if (!list.is_object()) return loaded;
    for (const auto& entry : list.items())
      if (entry.value().is_number_integer())
        loaded[entry.key()] = entry.value().get<std::int64_t>();
      else if (entry.value().is_number())
        loaded[entry.key()] = truncatedInto<std::int64_t>(entry.value().get<double>());
  } catch (const std::exception&) {
    // An unreadable list is an empty one.
    loaded.clear();
  }
  return loaded;
}

/// The paired computer a track lives on: the text between "hvlk://" and the next "/".
std::string computerOf(const Track& track) {
  constexpr std::size_t kSchemeLength = 7;  // "hvlk://"
  const auto& path = track.path();
  const auto slash = path.find('/', kSchemeLength);
  return path.substr(kSchemeLength,
                     slash == std::string::npos ? std::string::npos : slash - kSchemeLength);
}

}  // namespace

std::string MetadataLookup::normArtist(std::string_view name) {
  return cover_rules::normArtist(name);
}

std::optional<std::string> MetadataLookup::cachedArtistPhoto(const std::string& name) {
  assertOnLoopThread();
  const auto norm = normArtist(name);
  if (const auto known = _artistPhotos.find(norm); known != _artistPhotos.end())
    return known->second;
  const auto fileName = artistFileName(norm);
  if (_coverDirectory && _coverFiles.contains(fileName)) {
    auto path = (*_coverDirectory / fileName).string();
    _artistPhotos[norm] = path;
    return path;
  }
  return std::nullopt;
}

std::optional<std::string> MetadataLookup::cachedArtistImage(const std::string& name,
                                                             const std::vector<TrackRef>& tracks) {
  assertOnLoopThread();
  if (auto photo = cachedArtistPhoto(name)) return photo;
  for (std::size_t i = 0; i < tracks.size() && i < kStandInCachedTracks; ++i)
    if (auto path = cachedCoverPath(*tracks[i])) return path;
  return std::nullopt;
}

Task<std::optional<std::string>> MetadataLookup::artistImage(std::string name,
                                                             std::vector<TrackRef> tracks) {
  assertOnLoopThread();
  if (!cover_rules::isRealArtist(name)) co_return co_await _albumStandIn(std::move(tracks));
  if (auto photo = cachedArtistPhoto(name)) co_return photo;
  auto norm = normArtist(name);
  SharedOperation<std::optional<std::string>> running;
  if (const auto found = _artistLoads.find(norm); found != _artistLoads.end()) {
    running = found->second;
  } else {
    // Filed before it starts: a search that ends at once removes itself again.
    _artistLoads.emplace(norm, running);
    running.start(_runArtistSearch(name, norm, tracks), "artist photo search");
  }
  auto photo = co_await running.result();
  if (photo) co_return photo;
  co_return co_await _albumStandIn(std::move(tracks));
}

Task<std::optional<std::string>> MetadataLookup::_albumStandIn(std::vector<TrackRef> tracks) {
  for (std::size_t i = 0; i < tracks.size() && i < kStandInCachedTracks; ++i)
    if (auto path = cachedCoverPath(*tracks[i])) co_return path;
  for (std::size_t i = 0; i < tracks.size() && i < kStandInLookups; ++i) {
    try {
      auto looking = cover(tracks[i], false);
      auto found = co_await std::move(looking);
      if (found) co_return found;
    } catch (const std::exception&) {
      // The next track may do.
    }
  }
  co_return std::nullopt;
}

Task<std::optional<std::string>> MetadataLookup::_runArtistSearch(std::string name,
                                                                  std::string norm,
                                                                  std::vector<TrackRef> tracks) {
  const auto keepAlive = weak_from_this().lock();
  std::optional<std::string> photo;
  try {
    auto search = _findArtistPhoto(std::move(name), norm, std::move(tracks));
    photo = co_await std::move(search);
  } catch (...) {
    _artistLoads.erase(norm);
    throw;
  }
  _artistLoads.erase(norm);
  co_return photo;
}

Task<std::optional<std::string>> MetadataLookup::_findArtistPhoto(std::string name,
                                                                  std::string norm,
                                                                  std::vector<TrackRef> tracks) {
  auto loading = _loadNoPhoto();
  co_await std::move(loading);
  auto reading = runInBackground(
      [folders = photoFolders(tracks), norm] { return localArtistPhoto(folders, norm); });
  if (auto bytes = co_await std::move(reading)) {
    auto saving = _saveArtistPhoto(norm, std::move(*bytes));
    co_return co_await std::move(saving);
  }
  if (computerArtistArt) {
    auto asking = _computerArtistPhoto(name, norm, tracks);
    if (auto photo = co_await std::move(asking)) co_return photo;
  }
  if (!onlineLookup) co_return std::nullopt;
  auto searching = _onlineArtistPhoto(std::move(name), std::move(norm), std::move(tracks));
  co_return co_await std::move(searching);
}

Task<std::optional<std::string>> MetadataLookup::_computerArtistPhoto(
    std::string name, std::string norm, std::vector<TrackRef> tracks) {
  const auto ask = computerArtistArt;
  std::set<std::string> askedComputers;
  for (const auto& track : tracks) {
    if (!track->isPc() || !askedComputers.insert(computerOf(*track)).second) continue;
    std::optional<Bytes> bytes;
    try {
      auto request = ask(track, name);
      bytes = co_await std::move(request);
    } catch (const std::exception&) {
      continue;  // the computer may be away; the next one or the services may know
    }
    if (bytes && !bytes->empty()) {
      auto saving = _saveArtistPhoto(norm, std::move(*bytes));
      co_return co_await std::move(saving);
    }
  }
  co_return std::nullopt;
}

Task<std::string> MetadataLookup::_saveArtistPhoto(std::string norm, Bytes bytes) {
  const auto file = _c.coverDirectory / artistFileName(norm);
  auto writing = _writeCoverFile(file, std::move(bytes));
  co_await std::move(writing);
  _coverFiles.insert(file.filename().string());
  auto path = file.string();
  _artistPhotos[norm] = path;
  artistPhotosChanged.set(artistPhotosChanged.value() + 1);
  co_return path;
}

// --- The no-photo list ---

std::int64_t MetadataLookup::_epochMilliseconds() const {
  if (_c.epochClock) return _c.epochClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool MetadataLookup::_recentlyWithoutPhoto(const std::string& norm) const {
  static constexpr std::int64_t kRemembered = 30LL * 24 * 60 * 60 * 1000;
  const auto found = _noPhoto.find(norm);
  if (found == _noPhoto.end()) return false;
  const auto elapsed = _epochMilliseconds() - found->second;
  // A time in the future (the clock was wrong when it was written) says nothing about how
  // long ago the search was; it must not block the artist for years.
  return elapsed >= 0 && elapsed < kRemembered;
}

Task<void> MetadataLookup::_rememberNoPhoto(std::string norm) {
  _noPhoto[norm] = _epochMilliseconds();
  nlohmann::json list = nlohmann::json::object();
  for (const auto& [artist, time] : _noPhoto) list[artist] = time;
  auto writing = _coverDisk.run([file = _c.coverDirectory / kNoPhotoFileName, text = list.dump()] {
    try {
      platform::writeFileAtomically(file, text);
    } catch (const std::exception&) {
      // Only a saving of work: the search is repeated after a restart.
    }
  });
  co_await std::move(writing);
}

// Read once, on the first search; searches that start meanwhile wait for the same reading.
Task<void> MetadataLookup::_loadNoPhoto() {
  if (!_noPhotoLoad) {
    _noPhotoLoad.emplace();
    _noPhotoLoad->start(_readNoPhoto(), "reading the no-photo list");
  }
  auto loading = _noPhotoLoad->result();
  co_await std::move(loading);
}

Task<bool> MetadataLookup::_readNoPhoto() {
  const auto keepAlive = weak_from_this().lock();
  auto reading = _coverDisk.run(
      [file = _c.coverDirectory / kNoPhotoFileName] { return readNoPhotoList(file); });
  auto loaded = co_await std::move(reading);
  // A search that ended while the list was read is newer than the list.
  for (const auto& [artist, time] : _noPhoto) loaded[artist] = time;
  _noPhoto = std::move(loaded);
  co_return true;
}

}  // namespace hv
