/*
 * Turns file paths into tracks, one after another, by asking three sources about each file. The
 * platform's tag reader comes first, the built-in prober is asked when title, artist, album or
 * length is still missing, and the path's own names come last. All three write to one `Found`, and
 * the later two fill only what is empty, so the order of the calls is the order of precedence. The
 * path step always leaves a title, which building the track relies on.
 */
#include "app/library/tag_reading.h"

#include <fstream>

#include "app/library/file_names.h"
#include "app/library/folder_walk.h"
#include "app/library/tag_probe.h"

namespace hv {
namespace {

// The most that is read from a file's start, and so the largest buffer taken for one.
constexpr std::size_t kProbeBytes = 512 * 1024;
constexpr const char* kUnknownArtist = "Unknown Artist";
constexpr const char* kUnknownAlbum = "Unknown Album";
constexpr const char* kUnknownGenre = "Unknown Genre";

// Tag texts without NUL characters and surrounding space; empty means missing.
std::optional<std::string> clean(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // NULs go first, so that space in front of NUL padding is trimmed too.
  std::string value;
  value.reserve(text->size());
  for (char c : *text)
    if (c != '\0') value += c;
  const auto first = value.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  // For "  Song " the first kept index is 2 and the last 5, so 5 - 2 + 1 = 4 characters are taken.
  return value.substr(first, value.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::string trim(const std::string& text) {
  return clean(text).value_or("");
}

// An Android storage volume's label, "1A2B-3C4D": a folder name that is no artist.
bool isVolumeLabel(std::string_view name) {
  if (name.size() != 9 || name[4] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// An empty optional or a 0 means still missing; the later steps test for exactly that.
struct Found {
  std::optional<std::string> title, artist, album, genre;
  int trackNumber = 0, discNumber = 0;
  std::optional<int> year;
  std::int64_t durationMs = 0;
};

// Assigns without looking at what `found` holds, so it must run before the other two. A reader
// that throws or gives nothing leaves `found` empty for them.
void fillFromReader(const std::string& path, const platform::TagReader& reader, Found& found) {
  std::optional<platform::FileTags> tags;
  try {
    tags = reader.read(path, false);
  } catch (const std::exception&) {
    return;
  }
  if (!tags) return;
  found.title = clean(tags->title);
  found.artist = clean(tags->artist);
  found.album = clean(tags->album);
  if (!tags->genres.empty()) found.genre = clean(tags->genres.front());
  found.trackNumber = tags->trackNumber.value_or(0);
  found.discNumber = tags->discNumber.value_or(0);
  found.year = tags->year;
  found.durationMs = tags->durationMs.value_or(0);
}

// `size` is the file's size, with 0 or less taken as unknown: then the full probe length is tried,
// no total is passed on and no end tag is looked for.
void fillFromProbe(const std::string& path, std::int64_t size, Found& found) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::size_t wanted =
      size > 0 ? std::min<std::size_t>(kProbeBytes, static_cast<std::size_t>(size)) : kProbeBytes;
  std::vector<std::uint8_t> bytes(wanted);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted));
  // Drops the zeros behind a read that came up short.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const auto total = size > 0 ? std::optional<std::uint64_t>(size) : std::nullopt;
  auto probed = probeTags(bytes, total);
  // What the start leaves empty, an ID3v1 tag in the last 128 bytes may hold.
  if (wantsEndTag(probed) && size >= static_cast<std::int64_t>(kId3v1Size)) {
    std::vector<std::uint8_t> tail;
    // The whole file is already in memory. It has at least 128 bytes, so stepping back from the
    // end stays inside the buffer.
    if (static_cast<std::uint64_t>(size) <= bytes.size()) {
      tail.assign(bytes.end() - static_cast<std::ptrdiff_t>(kId3v1Size), bytes.end());
    } else {
      // An earlier read that ran short leaves the stream failed, and seeking would then do
      // nothing.
      in.clear();
      in.seekg(size - static_cast<std::int64_t>(kId3v1Size));
      tail.resize(kId3v1Size);
      in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(kId3v1Size));
      // A partial tail would not be the file's last 128 bytes; an empty one makes the next call
      // act like `probeTags`.
      tail.resize(in ? kId3v1Size : 0);
    }
    // Probes the start again instead of only adding the tag, because a length worked out from the
    // bit rate must leave out the tag's 128 bytes.
    probed = probeWithEndTag(bytes, tail, total);
  }
  if (!probed) return;
  if (!found.title) found.title = clean(probed->title);
  if (!found.artist) found.artist = clean(probed->artist);
  // The album artist stands in only when neither source names an artist.
  if (!found.artist) found.artist = clean(probed->albumArtist);
  if (!found.album) found.album = clean(probed->album);
  if (!found.genre) found.genre = clean(probed->genre);
  if (found.trackNumber == 0) found.trackNumber = probed->trackNumber;
  if (found.discNumber == 0) found.discNumber = probed->discNumber;
  if (!found.year) found.year = probed->year;
  if (found.durationMs == 0) found.durationMs = probed->durationMs;
}

// Names taken from the path when the tags give none: "07 - Artist - Title.mp3" in
// ".../Artist/Album/" and the like.
void fillFromPath(const std::string& path, Found& found, std::string& folderAlbum) {
  std::vector<std::string> parts;
  // Runs at least once, even for an empty path, so `parts.back()` is valid. A leading slash gives
  // an empty first part.
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(readableName(std::string_view(path).substr(start, end - start)));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string name = parts.back();
  // Only the last extension goes, and a name that merely starts with a dot stays whole.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  folderAlbum = parts.size() >= 2 ? parts[parts.size() - 2] : kUnknownAlbum;

  // With a title from the tags, the file name is not taken apart, even if the artist or track
  // number is missing.
  if (!found.title) {
    if (const auto numbered = splitTrackNumber(name)) {
      if (found.trackNumber == 0) found.trackNumber = numbered->number;
      name = trim(std::string(numbered->rest));
    }
    // Splits at the first dash: "A - B - C" gives artist "A" and title "B - C". With the artist
    // known, the name stays whole.
    if (const auto dash = name.find(" - ");
        dash != std::string::npos && dash > 0 && !found.artist) {
      found.artist = trim(name.substr(0, dash));
      name = trim(name.substr(dash + 3));
    }
  }
  // "/Artist/Album/x.mp3" makes four parts, the empty one before the slash included, and the
  // artist is third from the end.
  if (!found.artist && parts.size() >= 4) {
    static const std::vector<std::string> notArtists = {
        "Music", "music", "storage", "0", "emulated", "Download", "mnt", "media_rw"};
    const std::string& grandparent = parts[parts.size() - 3];
    if (!grandparent.empty() &&
        std::find(notArtists.begin(), notArtists.end(), grandparent) == notArtists.end() &&
        !isVolumeLabel(grandparent))
      found.artist = grandparent;
  }
  if (!found.title) {
    std::replace(name.begin(), name.end(), '_', ' ');
    found.title = name;
  }
}

Track readOne(const std::string& path, const platform::TagReader& reader) {
  const FileStamp stamp = readFileStamp(path).value_or(FileStamp{});
  Found found;
  fillFromReader(path, reader, found);
  // A missing genre, year or number alone does not cause a probe, but one that runs fills those as
  // well.
  if (!found.title || !found.artist || !found.album || found.durationMs == 0)
    fillFromProbe(path, stamp.sizeBytes, found);
  // Must come before `fillFromPath`, which would make names guessed from the path look like tags.
  const bool tagged = found.title && found.artist;
  std::string folderAlbum;
  fillFromPath(path, found, folderAlbum);
  return Track({.path = path,
                .title = *found.title,
                .artist = found.artist.value_or(kUnknownArtist),
                .album = found.album.value_or(folderAlbum),
                .genre = found.genre.value_or(kUnknownGenre),
                .trackNumber = found.trackNumber,
                .discNumber = found.discNumber,
                .year = found.year,
                .durationMs = found.durationMs,
                .sizeBytes = stamp.sizeBytes,
                .modifiedMs = stamp.modifiedMs,
                .tagged = tagged});
}

}  // namespace

// Gives one track per path, in the same order; a file that cannot be read still gets one, named
// from its path.
std::vector<Track> readTagsInIsolate(const std::vector<std::string>& paths,
                                     const platform::TagReader& reader) {
  std::vector<Track> tracks;
  tracks.reserve(paths.size());
  for (const auto& path : paths) tracks.push_back(readOne(path, reader));
  return tracks;
}

}  // namespace hv
