#include "app/library/library_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "app/library/file_names.h"
#include "app/library/json_reader.h"
#include "app/library/whole_numbers.h"

namespace hv {
namespace {

using Kind = JsonReader::Kind;

// Compared for equality on reading, so a higher number counts as outdated just as a lower one
// does.
constexpr int kLayoutVersion = 2;

// The keys of a track's JSON form, as `Track::toJson` writes them.
enum Key {
  kPath,
  kTitle,
  kArtist,
  kAlbum,
  kGenre,
  kNumber,
  kDisc,
  kYear,
  kDuration,
  kSize,
  kModified,
  kTagged,
  kSource,
  kLive,
  kProbed,
  kLoudness,
  kPeak,
  // Both the answer for an unknown key and the number of known ones, so it must stay last.
  kOther
};
constexpr std::array<std::string_view, kOther> kKeyNames = {
    "p", "t", "ar", "al", "g", "n", "d", "y", "ms", "s", "m", "tg", "src", "lv", "pr", "lu", "pk"};

Key keyOf(std::string_view name) {
  for (int key = 0; key < kOther; ++key)
    if (kKeyNames[key] == name) return static_cast<Key>(key);
  return kOther;
}

// Any JSON number, truncated toward zero and clamped, as `Track::fromJson` reads numbers.
template <class Int>
Int integerOf(const JsonReader::Number& number) {
  constexpr auto low = std::numeric_limits<Int>::min();
  constexpr auto high = std::numeric_limits<Int>::max();
  using Type = JsonReader::Number::Type;
  if (number.type == Type::kDouble) return truncatedInto<Int>(number.real);
  // An unsigned integer past the signed range as a signed one, as the general reader does.
  const std::int64_t value = number.type == Type::kSigned
                                 ? number.integer
                                 : static_cast<std::int64_t>(number.unsignedInteger);
  // Clamped in 64 bits before narrowing: with a 32-bit `Int`, 3000000000 becomes 2147483647
  // instead of wrapping to a negative number.
  return static_cast<Int>(std::clamp<std::int64_t>(value, low, high));
}

float realOf(const JsonReader::Number& number) {
  using Type = JsonReader::Number::Type;
  if (number.type == Type::kDouble) return float(number.real);
  return number.type == Type::kSigned ? float(number.integer) : float(number.unsignedInteger);
}

// Reads one track straight from the text; for a repeated key the last one counts, as in
// `Track::fromJson` over a parsed object. `f` is the reader's own record, kept from track to
// track: the texts a track shares with the one before are read into the same memory and
// looked up from there, not copied.
TrackRef readTrack(JsonReader& json, Track::Fields& f) {
  if (json.peek() != Kind::kObject) {
    json.skipValue();
    throw TrackFormatError("a track is not a JSON object");
  }
  f = Track::Fields{.path = std::move(f.path),
                    .title = std::move(f.title),
                    .artist = std::move(f.artist),
                    .album = std::move(f.album),
                    .genre = std::move(f.genre)};
  std::array<bool, kOther> haveText{};
  const auto text = [&](Key key, std::string& out) {
    haveText[key] = json.peek() == Kind::kString;
    if (haveText[key])
      json.readString(out);
    else
      json.skipValue();
  };
  const auto number = [&]<class Int>(Int& out) {
    if (json.peek() == Kind::kNumber) {
      out = integerOf<Int>(json.readNumber());
    } else {
      json.skipValue();
      out = 0;
    }
  };
  const auto flag = [&](bool& out) {
    const Kind kind = json.peek();
    out = kind == Kind::kTrue;
    if (kind == Kind::kTrue || kind == Kind::kFalse)
      json.readBool();
    else
      json.skipValue();
  };
  json.beginObject();
  std::string_view name;
  while (json.nextKey(name)) {
    const Key key = keyOf(name);
    switch (key) {
      case kPath:
        text(key, f.path);
        f.path = pathFromStored(std::move(f.path));
        break;
      case kTitle:
        text(key, f.title);
        break;
      case kArtist:
        text(key, f.artist);
        break;
      case kAlbum:
        text(key, f.album);
        break;
      case kGenre:
        text(key, f.genre);
        break;
      case kNumber:
        number(f.trackNumber);
        break;
      case kDisc:
        number(f.discNumber);
        break;
      case kYear:
        if (json.peek() == Kind::kNumber) {
          f.year = integerOf<int>(json.readNumber());
        } else {
          json.skipValue();
          f.year.reset();
        }
        break;
      case kDuration:
        number(f.durationMs);
        break;
      case kSize:
        number(f.sizeBytes);
        break;
      case kModified:
        number(f.modifiedMs);
        break;
      case kTagged:
        flag(f.tagged);
        break;
      case kSource:
        if (json.peek() == Kind::kString) {
          f.source.emplace();
          json.readString(*f.source);
        } else {
          json.skipValue();
          f.source.reset();
        }
        break;
      case kLive:
        flag(f.live);
        break;
      case kProbed:
        flag(f.probed);
        break;
      case kLoudness:
      case kPeak:
        if (json.peek() == Kind::kNumber) {
          const JsonReader::Number value = json.readNumber();
          (key == kLoudness ? f.loudnessLufs : f.loudnessPeak) = realOf(value);
        } else {
          json.skipValue();
        }
        break;
      case kOther:
        json.skipValue();
        break;
    }
  }
  for (const Key required : {kPath, kTitle, kArtist, kAlbum, kGenre})
    if (!haveText[required])
      throw TrackFormatError(std::string("a track's \"") + std::string(kKeyNames[required]) +
                             "\" is missing or not text");
  return std::make_shared<const Track>(std::move(f));  // moves only the path and title
}

// A file's bytes mapped into memory: file pages come from the page cache as they are read,
// where a copy would first have to fault in as many fresh pages.
class MappedFile {
 public:
  /// Throws std::system_error; ENOENT when there is no file.
  explicit MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      // Kept before `close`, which may overwrite errno. The same is done after `mmap` below.
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
    }
    _size = static_cast<std::size_t>(info.st_size);
    // Mapping zero bytes is an error in `mmap`, so an empty file stays unmapped and `text` gives
    // an empty view.
    if (_size > 0) {
      // The mapping outlives the descriptor, which can therefore be closed at once on success and
      // failure alike.
      void* bytes = ::mmap(nullptr, _size, PROT_READ, MAP_PRIVATE, fd, 0);
      const int error = errno;
      ::close(fd);
      if (bytes == MAP_FAILED)
        throw std::system_error(error, std::generic_category(), "cannot map " + path.string());
      _bytes = static_cast<const char*>(bytes);
    } else {
      ::close(fd);
    }
  }
  ~MappedFile() {
    if (_bytes) ::munmap(const_cast<char*>(_bytes), _size);
  }
  // A copy would unmap the same pages a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Valid only as long as this object; its end unmaps the bytes.
  std::string_view text() const { return {_bytes ? _bytes : "", _size}; }

 private:
  const char* _bytes = nullptr;
  std::size_t _size = 0;
};

// A JSON string as compact dumps write it: quotes, backslashes and control characters
// escaped, everything else as is. Bytes that are not UTF-8 become U+FFFD, as a replacing
// dump writes them: one odd name must not cost the whole file.
void appendText(std::string& out, std::string_view text) {
  out += '"';
  // Plain stretches are copied in one go when something needs replacing: for a"b, the quote at 1
  // first flushes a, then its escape is written and `run` becomes 2; the append after the loop
  // adds b.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        out.append(text.substr(run, i - run));
        out += "\xEF\xBF\xBD";
        // Steps over a single byte, so the bytes after it get their own chance to start a
        // character: FF FF 41 gives two U+FFFD and then A.
        run = ++i;
        continue;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    run = ++i;
  }
  out.append(text.substr(run));
  out += '"';
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The key goes out unescaped, so it must hold no quote, backslash or control character.
void appendField(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendTrack(std::string& out, const Track& track) {
  out += '{';
  appendField(out, "p");
  appendText(out, storedPath(track.path()));
  out += ',';
  appendField(out, "t");
  appendText(out, track.title());
  out += ',';
  appendField(out, "ar");
  appendText(out, track.artist());
  out += ',';
  appendField(out, "al");
  appendText(out, track.album());
  out += ',';
  appendField(out, "g");
  appendText(out, track.genre());
  out += ',';
  appendField(out, "n");
  appendInteger(out, track.trackNumber());
  out += ',';
  appendField(out, "d");
  appendInteger(out, track.discNumber());
  out += ',';
  appendField(out, "y");
  if (track.year())
    appendInteger(out, *track.year());
  else
    out += "null";
  out += ',';
  appendField(out, "ms");
  appendInteger(out, track.durationMs());
  out += ',';
  appendField(out, "s");
  appendInteger(out, track.sizeBytes());
  out += ',';
  appendField(out, "m");
  appendInteger(out, track.modifiedMs());
  out += ',';
  appendField(out, "tg");
  out += track.tagged() ? "true" : "false";
  if (track.source()) {
    out += ',';
    appendField(out, "src");
    appendText(out, *track.source());
  }
  if (track.live()) out += ",\"lv\":true";
  if (track.probed()) out += ",\"pr\":true";
  if (const auto loudness = track.loudness()) {
    // Not printf: its decimal point follows the locale.
    const auto appendReal = [&](double value, int digits) {
      char number[32];
      const auto end =
          std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, digits)
              .ptr;
      out.append(number, end);
    };
    out += ",\"lu\":";
    appendReal(loudness->integratedLufs, 2);
    out += ",\"pk\":";
    appendReal(loudness->peak, 5);
  }
  out += '}';
}

// Reads the rest of an array of tracks, up to and past its "]".
void readTrackItems(JsonReader& json, std::vector<TrackRef>& tracks) {
  Track::Fields record;
  while (json.nextItem()) tracks.push_back(readTrack(json, record));
}

// The second half of a large list of tracks, read on a thread of its own meanwhile.
struct SecondHalf {
  std::size_t start = 0;  // where its first track begins; the track before ends just before
  std::future<std::pair<std::vector<TrackRef>, std::size_t>> read;  // and where the list ends
};

// Where a second reader can start on the list of tracks that begins at `from`: at a track
// that follows another, near the middle of what is left. A text as the cache is written
// has `},{"p":` only there (in a string the quote would be escaped or end the string); a
// place found in another text is only used when the first reader ends a track just there.
std::optional<SecondHalf> startSecondHalf(std::string_view text, std::size_t from) {
  constexpr std::size_t kLarge = 4 << 20;
  if (text.size() - from < kLarge) return std::nullopt;
  const std::size_t found = text.find(R"(},{"p":)", from + (text.size() - from) / 2);
  if (found == std::string_view::npos) return std::nullopt;
  SecondHalf half{.start = found + 2, .read = {}};
  try {
    half.read = std::async(std::launch::async, [text, start = half.start] {
      JsonReader json(text);
      json.resumeInArray(start);
      std::vector<TrackRef> tracks;
      tracks.reserve((text.size() - start) / 200);
      readTrackItems(json, tracks);
      return std::pair(std::move(tracks), json.position());
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: one reader reads all
  }
  return half;
}

}  // namespace

LibraryCacheContents decodeLibraryCache(std::string_view text) {
  // A one-pass reader rather than a parsed tree: 100,000 songs decode straight into
  // tracks, without a tree of small objects to allocate and free around them.
  JsonReader json(text);
  LibraryCacheContents contents;
  std::vector<TrackRef> tracks;
  bool current = false;
  const auto readTracks = [&] {
    if (json.peek() != Kind::kArray) {
      json.skipValue();
      throw std::runtime_error("the cache's \"tracks\" is not a list");
    }
    tracks.clear();
    json.beginArray();
    // A large list is read from both ends of its middle at once. The result is the very
    // same: the second half is taken only when the first reader ends a track exactly where
    // it began and it read to the list's end without fault; else this reader goes on alone
    // and meets any fault as it would have.
    std::optional<SecondHalf> half = startSecondHalf(text, json.position());
    tracks.reserve((text.size() - json.position()) / 200);
    Track::Fields record;
    while (json.nextItem()) {
      tracks.push_back(readTrack(json, record));
      if (!half || json.position() + 1 < half->start) continue;
      const bool atStart = json.position() + 1 == half->start;
      try {
        if (atStart) {
          auto [rest, end] = half->read.get();
          tracks.insert(tracks.end(), std::make_move_iterator(rest.begin()),
                        std::make_move_iterator(rest.end()));
          json.resumeAfterArray(end);
          return;
        }
      } catch (const std::exception&) {
        // Read on here, to meet the fault where it is.
      }
      half.reset();
    }
  };
  const Kind kind = json.peek();
  if (kind == Kind::kObject) {
    contents.webSources.emplace();
    json.beginObject();
    std::string_view key;
    while (json.nextKey(key)) {
      if (key == "tracks") {
        readTracks();
      } else if (key == "web" && json.peek() == Kind::kArray) {
        contents.webSources->clear();
        json.beginArray();
        while (json.nextItem()) {
          if (json.peek() == Kind::kString)
            json.readString(contents.webSources->emplace_back());
          else
            json.skipValue();
        }
      } else if (key == "web") {
        contents.webSources->clear();
        json.skipValue();
      } else if (key == "v" && json.peek() == Kind::kNumber) {
        const auto version = json.readNumber();
        current =
            version.type == JsonReader::Number::Type::kSigned && version.integer == kLayoutVersion;
      } else if (key == "v") {
        json.skipValue();
        current = false;
      } else {
        json.skipValue();
      }
    }
  } else if (kind == Kind::kArray) {
    readTracks();
  } else {
    json.skipValue();
    throw std::runtime_error("the cache holds neither an object nor a list");
  }
  json.finish();
  for (auto& track : tracks) {
    if (track->source())
      contents.tracksWithSource.push_back(std::move(track));
    else if (current)
      contents.localTracks.push_back(std::move(track));
  }
  return contents;
}

std::optional<LibraryCacheContents> readLibraryCache(const std::filesystem::path& file) {
  try {
    const MappedFile mapped(file);
    // The contents own their texts, so they may outlive the mapping, which ends on return.
    return decodeLibraryCache(mapped.text());
  } catch (const std::system_error& error) {
    // Only a missing file is an ordinary case; a denied or failed read goes on to the caller, as
    // do errors of the decoding.
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
}

std::string encodeLibraryCache(const std::vector<TrackRef>& tracks,
                               const std::vector<std::string>& webSources) {
  // Written directly: a tree of JSON values first costs ten times as long and, for 100,000
  // songs, hundreds of megabytes. The bytes are those of `Track::toJson` dumped compactly.
  std::string out;
  // A rough guess to spare regrowing: 1,000 songs reserve 256,064 bytes, and longer texts still
  // fit by growing.
  out.reserve(64 + tracks.size() * 256);
  out += "{\"v\":";
  appendInteger(out, kLayoutVersion);
  out += ",\"tracks\":[";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i > 0) out += ',';
    // No entry of `tracks` may be null.
    appendTrack(out, *tracks[i]);
  }
  out += "],\"web\":[";
  for (std::size_t i = 0; i < webSources.size(); ++i) {
    if (i > 0) out += ',';
    appendText(out, webSources[i]);
  }
  out += "]}";
  return out;
}

}  // namespace hv
