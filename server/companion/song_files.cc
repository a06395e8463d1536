#include "server/companion/song_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/computer/protocol/channel_answers.h"
#include "app/computer/protocol/gzip.h"
#include "app/library/folder_walk.h"
#include "app/library/track.h"

namespace hv::companion {
namespace {

namespace fs = std::filesystem;

// A picture larger than this is no cover but a mistake; it is not sent.
constexpr std::uintmax_t kLargestPicture = 16u << 20;

// In order of preference. They are looked up as written among lower-case file names, so a new
// entry must be lower case too.
constexpr const char* kAlbumPictureNames[] = {
    "cover.jpg",  "folder.jpg", "front.jpg",  "album.jpg",   "cover.png",
    "folder.png", "front.png",  "cover.jpeg", "folder.jpeg", "albumartsmall.jpg"};

// Whether `bytes` start as a JPEG, PNG, GIF or WebP image does.
bool looksLikePicture(const Bytes& bytes) {
  auto startsWith = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<long>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  return startsWith("\xFF\xD8\xFF") || startsWith("\x89PNG\r\n\x1A\n") || startsWith("GIF87a") ||
         startsWith("GIF89a") || (startsWith("RIFF") && startsWith("WEBP", 8));
}

std::optional<Bytes> readPicture(const std::string& musicFolder, const fs::path& file) {
  const auto opened = SongFile::open(musicFolder, file.string());
  if (!opened || opened->size() == 0 || std::uintmax_t(opened->size()) > kLargestPicture)
    return std::nullopt;
  try {
    Bytes bytes = opened->readAt(0, static_cast<std::size_t>(opened->size()));
    if (std::int64_t(bytes.size()) != opened->size() || !looksLikePicture(bytes))
      return std::nullopt;
    return bytes;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// The first of `names` that `folder` holds and that reads as a picture.
std::optional<Bytes> firstPicture(const std::string& musicFolder, const fs::path& folder,
                                  const std::vector<std::string>& names) {
  std::error_code listing;
  const auto files = filesByLowerCaseName(folder, listing);
  for (const auto& name : names) {
    const auto found = files.find(name);
    if (found == files.end()) continue;
    if (auto bytes = readPicture(musicFolder, found->second)) return bytes;
  }
  return std::nullopt;
}

// A descriptor that closes itself.
struct OwnedDescriptor {
  int fd = -1;
  explicit OwnedDescriptor(int descriptor) : fd(descriptor) {}
  ~OwnedDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// `path` below `root` opened for reading, one name at a time from the root, none of them
// a link; -1 when that cannot be done.
int openWithoutLinks(const std::string& root, const std::string& path) {
  if (root.empty() || !path.starts_with(root) || path.size() <= root.size() ||
      (path[root.size()] != '/' && root != "/"))
    return -1;
  OwnedDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string_view rest = std::string_view(path).substr(root.size());
  while (folder.fd >= 0) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    if (name.empty() || name == "." || name == "..") return -1;
    if (slash == std::string_view::npos)
      // Non-blocking, so a pipe that took a song's name cannot hold the open.
      return ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    OwnedDescriptor inner(
        ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::swap(folder.fd, inner.fd);
    rest.remove_prefix(slash);
  }
  return -1;
}

// Letter case and the spaces around it do not tell two artists apart.
std::string artistKey(const std::string& name) {
  std::string key = lowerCase(name);
  const auto first = key.find_first_not_of(" \t");
  const auto last = key.find_last_not_of(" \t");
  // " The Band " becomes "the band"; spaces inside the name stay. A blank name has no first
  // character to keep and gives an empty key.
  return first == std::string::npos ? std::string() : key.substr(first, last - first + 1);
}

}  // namespace

// Closes the descriptor on destruction. A copy would close the same number twice, so it is held
// only through a shared pointer.
struct SongFile::Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

SongFile::SongFile(std::shared_ptr<Descriptor> descriptor, std::int64_t size)
    : _descriptor(std::move(descriptor)), _size(size) {}

std::optional<SongFile> SongFile::open(const std::string& musicFolder, const std::string& path) {
  auto descriptor = std::make_shared<Descriptor>();
  descriptor->fd = openWithoutLinks(musicFolder, path);
  if (descriptor->fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(descriptor->fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return SongFile(std::move(descriptor), info.st_size);
}

// `pread` leaves the descriptor's own position alone, so copies of a `SongFile` do not disturb
// each other. A short read just continues the loop: asking for 100 bytes at offset 80 of a
// 130-byte file gets 50, then 0, and returns 50.
Bytes SongFile::readAt(std::int64_t offset, std::size_t count) const {
  Bytes bytes(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t read = pread(_descriptor->fd, bytes.data() + got, count - got,
                               static_cast<off_t>(offset + std::int64_t(got)));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) throw std::system_error(errno, std::generic_category(), "reading a song");
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<Bytes> albumPicture(const std::string& musicFolder, const std::string& songPath,
                                  const platform::TagReader& tags) {
  // The tag reader opens the song by its name: only a song that is no link is given to it.
  if (SongFile::open(musicFolder, songPath)) {
    if (auto read = tags.read(songPath, true); read && read->picture &&
                                               read->picture->size() <= kLargestPicture &&
                                               looksLikePicture(*read->picture))
      return std::move(read->picture);
  }
  return firstPicture(
      musicFolder, fs::path(songPath).parent_path(),
      std::vector<std::string>(std::begin(kAlbumPictureNames), std::end(kAlbumPictureNames)));
}

std::optional<Bytes> artistPicture(const SongList& songs, const std::string& artist,
                                   const std::vector<std::string>& musicFolders) {
  const std::string wanted = artistKey(artist);
  if (wanted.empty()) return std::nullopt;
  // The song's folder, and the one above it (an artist folder over album folders), as
  // long as that is still a music folder or inside one.
  // Each folder with the music folder that holds it.
  std::vector<std::pair<fs::path, std::size_t>> folders;
  for (const auto& track : songs.tracks) {
    if (artistKey(track->artist()) != wanted) continue;
    fs::path folder = fs::path(track->path()).parent_path();
    for (int up = 0; up < 2; ++up) {
      const std::size_t root = folderIndexOf(folder.string() + "/", musicFolders);
      if (root >= musicFolders.size()) break;
      if (std::find_if(folders.begin(), folders.end(),
                       [&](const auto& known) { return known.first == folder; }) == folders.end())
        folders.emplace_back(folder, root);
      folder = folder.parent_path();
    }
  }
  for (const auto& [folder, root] : folders) {
    std::vector<std::string> names = {"artist.jpg", "artist.jpeg", "artist.png"};
    // A folder named after the artist holds the artist's picture as its folder picture.
    if (artistKey(folder.filename().string()) == wanted) {
      names.push_back("folder.jpg");
      names.push_back("folder.png");
    }
    if (auto bytes = firstPicture(musicFolders[root], folder, names)) return bytes;
  }
  return std::nullopt;
}

Bytes libraryPage(const SongList& songs, std::int64_t offset, std::int64_t limit,
                  const std::vector<std::string>& musicFolders, const platform::Crypto& crypto) {
  const auto total = static_cast<std::int64_t>(songs.tracks.size());
  const std::int64_t first = std::min(offset, total);
  const std::int64_t end = std::min(total, first + limit);
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (std::int64_t i = first; i < end; ++i)
    tracks.push_back(songRecord(*songs.tracks[std::size_t(i)], musicFolders, crypto));
  const nlohmann::ordered_json page = {{link::page::kVersion, songs.version},
                                       {link::page::kTotal, total},
                                       {link::page::kTracks, std::move(tracks)}};
  const std::string text = page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return link::gzip(Bytes(text.begin(), text.end()));
}

}  // namespace hv::companion
