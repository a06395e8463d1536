/*
 * Reads songs and pictures from disk and packs pages of the song list. `SongFile` keeps one
 * descriptor shared among its copies, while the picture functions gather candidate folders and
 * names in order of preference and take the first file that passes `readPicture`. `libraryPage`
 * touches no song file: it builds its records from the list in memory.
 */
#include "server/companion/song_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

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

std::optional<Bytes> readPicture(const fs::path& file) {
  std::error_code error;
  // The size is checked before the buffer is allocated, which bounds the memory one picture can
  // take.
  const auto size = fs::file_size(file, error);
  if (error || size == 0 || size > kLargestPicture) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  Bytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since its size was taken comes up short and counts as no picture.
  if (!in || static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

// The first of `names` that `folder` holds and that reads as a picture.
std::optional<Bytes> firstPicture(const fs::path& folder, const std::vector<std::string>& names) {
  std::error_code listing;
  const auto files = filesByLowerCaseName(folder, listing);
  for (const auto& name : names) {
    const auto found = files.find(name);
    if (found == files.end()) continue;
    // A file that is empty, too large or unreadable does not end the search; the next name gets
    // its turn.
    if (auto bytes = readPicture(found->second)) return bytes;
  }
  return std::nullopt;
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

std::optional<SongFile> SongFile::open(const std::string& path) {
  auto descriptor = std::make_shared<Descriptor>();
  descriptor->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor->fd < 0) return std::nullopt;
  struct stat info {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that will be
  // read. A directory can be opened for reading too, and is refused here; the early return closes
  // it.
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

std::optional<Bytes> albumPicture(const std::string& songPath, const platform::TagReader& tags) {
  // An empty or oversized picture in the tags counts as none, and the folder is searched instead.
  if (auto read = tags.read(songPath, true);
      read && read->picture && !read->picture->empty() && read->picture->size() <= kLargestPicture)
    return std::move(read->picture);
  return firstPicture(
      fs::path(songPath).parent_path(),
      std::vector<std::string>(std::begin(kAlbumPictureNames), std::end(kAlbumPictureNames)));
}

std::optional<Bytes> artistPicture(const SongList& songs, const std::string& artist,
                                   const std::vector<std::string>& musicFolders) {
  const std::string wanted = artistKey(artist);
  // An empty key would match every song that has no artist.
  if (wanted.empty()) return std::nullopt;
  // The song's folder, and the one above it (an artist folder over album folders), as
  // long as that is still a music folder or inside one.
  std::vector<fs::path> folders;
  for (const auto& track : songs.tracks) {
    if (artistKey(track->artist()) != wanted) continue;
    fs::path folder = fs::path(track->path()).parent_path();
    for (int up = 0; up < 2; ++up) {
      const std::string text = folder.string();
      // The added "/" lets a music folder count as inside itself. With music folder "/m", the song
      // "/m/Band/A/1.flac" gives "/m/Band/A" and "/m/Band", while "/m/1.flac" gives only "/m".
      const bool inside = folderIndexOf(text + "/", musicFolders) < musicFolders.size();
      if (!inside) break;
      // An album's songs share a folder; keeping it once saves listing it again for each of them.
      if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
      folder = folder.parent_path();
    }
  }
  for (const auto& folder : folders) {
    std::vector<std::string> names = {"artist.jpg", "artist.jpeg", "artist.png"};
    // A folder named after the artist holds the artist's picture as its folder picture.
    if (artistKey(folder.filename().string()) == wanted) {
      names.push_back("folder.jpg");
      names.push_back("folder.png");
    }
    if (auto bytes = firstPicture(folder, names)) return bytes;
  }
  return std::nullopt;
}

Bytes libraryPage(const SongList& songs, std::int64_t offset, std::int64_t limit,
                  const std::vector<std::string>& musicFolders, const platform::Crypto& crypto) {
  const auto total = static_cast<std::int64_t>(songs.tracks.size());
  // With 250 songs, offset 200 and limit 100 give records 200 to 249. Offset 300 is cut to 250 and
  // gives an empty page that still carries the total.
  const std::int64_t first = std::min(offset, total);
  const std::int64_t end = std::min(total, first + limit);
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (std::int64_t i = first; i < end; ++i)
    tracks.push_back(songRecord(*songs.tracks[std::size_t(i)], musicFolders, crypto));
  const nlohmann::ordered_json page = {
      {"version", songs.version}, {"total", total}, {"tracks", std::move(tracks)}};
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw and lose the
  // whole page.
  const std::string text = page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return link::gzip(Bytes(text.begin(), text.end()));
}

}  // namespace hv::companion
