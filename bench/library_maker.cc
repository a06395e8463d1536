/*
 * Plans a made-up music library from a seed and writes it to disk as small MP3 and FLAC files.
 * planLibrary draws artists, then their albums, then songs from one Random, so adding, removing or
 * moving a draw changes all that follows it. makeLibrary walks that plan and builds each file with
 * a second Random seeded from the song's `layoutSeed`, which keeps draws about padding and audio
 * size from disturbing the plan. The headers are given the full playing time while little audio
 * follows, so a large library takes little room.
 */
#include "bench/library_maker.h"

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/library/tag_bytes.h"

namespace hv::bench {
namespace {

namespace fs = std::filesystem;
using namespace hv::tag_bytes;

// pick() takes a remainder by the list's size, so adding, removing or moving a word changes the
// library a seed gives. The accented words here and in the lists below make some tags take the
// Unicode branch of textFrame.
constexpr std::array<std::string_view, 40> kAdjectives = {
    "Blue",    "Silver",   "Midnight", "Golden",  "Broken",  "Quiet",   "Electric", "Northern",
    "Velvet",  "Paper",    "Crystal",  "Hollow",  "Wild",    "Lonely",  "Burning",  "Distant",
    "Gentle",  "Restless", "Secret",   "Empty",   "Frozen",  "Painted", "Sweet",    "Bitter",
    "Neon",    "Amber",    "Scarlet",  "Lost",    "Endless", "Little",  "Last",     "Strange",
    "Crimson", "Shallow",  "Sleepy",   "Radiant", "Fading",  "Heavy",   "Tender",   "Café"};
constexpr std::array<std::string_view, 40> kNouns = {
    "River",   "Moon",    "Garden",  "Heart",  "Train",   "Summer", "Shadow", "Light",
    "Ocean",   "City",    "Dream",   "Fire",   "Road",    "Sky",    "Rain",   "Letter",
    "Morning", "Night",   "Echo",    "Island", "Mirror",  "Window", "Harbor", "Valley",
    "Engine",  "Station", "Forest",  "Winter", "Highway", "Signal", "Canyon", "Lantern",
    "Season",  "Bridge",  "Thunder", "Ghost",  "Kingdom", "Orchid", "Desert", "Fjörd"};
constexpr std::array<std::string_view, 24> kFirstNames = {
    "Mara",  "Jonas", "Elena", "Tomas", "Ines",  "Oskar", "Lena",   "Rafael",
    "Nadia", "Felix", "Zoë",   "Émile", "Søren", "Åsa",   "Jürgen", "Noémie",
    "Keiko", "Dario", "Amaya", "Lukas", "Priya", "Mateo", "Ingrid", "Yusuf"};
constexpr std::array<std::string_view, 24> kLastNames = {
    "Lindqvist", "Moreau", "Castell",  "Varga",    "Okafor",    "Brandt", "Halloran", "Sato",
    "Ferreira",  "Novak",  "Quinlan",  "Haugen",   "Delacroix", "Marsh",  "Ortega",   "Wexler",
    "Kowalczyk", "Åström", "Nakamura", "Beaumont", "Reyes",     "Falk",   "Abara",    "Dunmore"};
constexpr std::array<std::string_view, 12> kGenres = {"Rock",  "Pop",       "Jazz",    "Electronic",
                                                      "Folk",  "Classical", "Soul",    "Blues",
                                                      "Metal", "Ambient",   "Country", "Hip-Hop"};
// ID3v1 genre numbers as ID3v2.3 taggers often write them.
constexpr std::array<std::string_view, 4> kGenreReferences = {"(17)", "(13)", "(8)", "(2)"};

// splitmix64: the same numbers on every platform and compiler, unlike std distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : _state(seed) {}
  std::uint64_t next() {
    // The state moves by an odd constant and wraps at 64 bits, so it passes through every value
    // before repeating, and a seed of 0 works like any other.
    std::uint64_t z = (_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// A number from 0 to n − 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  /// A number from `low` to `high`, both included.
  int between(int low, int high) {
    // `high` must not be below `low`. For between(3, 7), below(5) gives 0 to 4 and the result is 3
    // to 7.
    return low + static_cast<int>(below(static_cast<std::size_t>(high - low + 1)));
  }
  // chance(55) holds for the draws 0 to 54 out of 0 to 99, so 0 is never true and 100 always is.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <class List>
  std::string_view pick(const List& list) {
    // The list must not be empty, as below() would divide by zero. The view points at the list's
    // own text, which for these constants lasts for the whole program.
    return list[below(list.size())];
  }

 private:
  std::uint64_t _state;
};

std::string title(Random& random) {
  // Both words are drawn before the pattern is chosen, even where the pattern uses only one of
  // them.
  const std::string adjective(random.pick(kAdjectives));
  const std::string noun(random.pick(kNouns));
  switch (random.below(6)) {
    case 0:
      return adjective + " " + noun;
    case 1:
      return "The " + adjective + " " + noun;
    case 2:
      return std::string(random.pick(kNouns)) + " of the " + noun;
    case 3:
      return "Love in the " + noun;
    case 4:
      return adjective + " " + noun + " (Live)";
    default:
      return noun + " Song";
  }
}

std::string artistName(Random& random) {
  if (random.chance(55))
    return std::string(random.pick(kFirstNames)) + " " + std::string(random.pick(kLastNames));
  // Gives band names such as "The Blue Rivers".
  return "The " + std::string(random.pick(kAdjectives)) + " " + std::string(random.pick(kNouns)) +
         "s";
}

// Appends one code point as UTF-16LE.
void appendUtf16(Bytes& out, std::uint32_t point) {
  auto unit = [&](std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  if (point < 0x10000) return unit(point);
  // Points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600: its top bits 0x3D give
  // 0xD83D and its low ten bits 0x200 give 0xDE00.
  point -= 0x10000;
  unit(0xD800 | (point >> 10));
  unit(0xDC00 | (point & 0x3FF));
}

// Text as a UTF-16 string with its byte-order mark (encoding 1), from valid UTF-8.
Bytes utf16WithBom(std::string_view text) {
  Bytes out{0xFF, 0xFE};
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. "é" is C3 A9, so C3 gives 3, and 3 << 6 joined with 0x29 gives 0xE9.
    std::uint32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    // The second condition stops a sequence cut off at the end of the text from reading past it.
    for (int k = 1; k < length && i + k < text.size(); ++k)
      point = point << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    appendUtf16(out, point);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// The cast matters where char is signed: the bytes of "é" would be negative there and would pass
// as ASCII.
bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A text frame the way common taggers write it: Latin-1 when it fits, else UTF-16 for
// version 3 and UTF-8 for version 4.
Bytes textFrame(int version, std::string_view id, std::string_view text) {
  // The test is for ASCII, so "é" takes one of the Unicode branches although Latin-1 has it.
  if (isAscii(text)) return id3Frame(version, id, latin1Body(text));
  if (version == 4) return id3Frame(version, id, textBody(3, bytesOf(text)));
  return id3Frame(version, id, textBody(1, utf16WithBom(text)));
}

// About 38.28 MPEG-1 Layer III frames a second at 44.1 kHz.
std::uint32_t framesFor(int seconds) {
  // Multiplied before dividing to keep precision, and in 64 bits so that a long time cannot
  // overflow. 100 seconds are 4410000 samples, and 4410000 / 1152 gives 3828 whole frames.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds) * 44100 / 1152);
}

Bytes untaggedMp3(const PlannedSong& song, Random& random) {
  // The header frame gets the count for the whole song while only 2 to 5 audio frames are asked
  // for, so the playing time has to be read from the header. mp3() puts this same body behind its
  // tag.
  return xingFrame(framesFor(song.seconds)) + audioFrames(random.between(2, 5));
}

// `version` is 3 or 4 and must match the frames inside the tag, since it decides both the text
// encoding and the name of the year frame.
Bytes mp3(const PlannedSong& song, int version, Random& random) {
  // Half of the songs carry the bare track number, "3", and half the form with the total, "3/10",
  // so a reader meets both.
  const std::string number =
      random.chance(50) ? std::to_string(song.number)
                        : std::to_string(song.number) + "/" + std::to_string(song.albumSize);
  Bytes frames = textFrame(version, "TIT2", song.title) + textFrame(version, "TPE1", song.artist) +
                 textFrame(version, "TALB", song.album) + textFrame(version, "TCON", song.genre) +
                 textFrame(version, "TRCK", number) +
                 textFrame(version, version == 4 ? "TDRC" : "TYER", std::to_string(song.year));
  // 128 to 1024 bytes, in steps of 64.
  const std::size_t padding = static_cast<std::size_t>(random.between(2, 16)) * 64;
  return id3Tag(version, frames, 0, padding) + untaggedMp3(song, random);
}

Bytes flac(const PlannedSong& song, Random& random) {
  const std::string title = "TITLE=" + song.title, artist = "ARTIST=" + song.artist,
                    album = "ALBUM=" + song.album, genre = "GENRE=" + song.genre,
                    number = "TRACKNUMBER=" + std::to_string(song.number),
                    total = "TRACKTOTAL=" + std::to_string(song.albumSize),
                    date = "DATE=" + std::to_string(song.year);
  const Bytes comments =
      vorbisCommentBody({title, artist, album, genre, number, total, date}, "reference libFLAC");
  // This total gives the playing time, as the audio below is only 512 to 1536 bytes, zero but for
  // its first two.
  const std::uint64_t samples = static_cast<std::uint64_t>(song.seconds) * 44100;
  const Bytes padding(static_cast<std::size_t>(random.between(4, 16)) * 64, 0);
  Bytes audio(static_cast<std::size_t>(random.between(1, 3)) * 512, 0);
  audio[0] = 0xFF;  // a frame's sync code, fixed block size
  audio[1] = 0xF8;
  // FLAC wants the stream info block (0) first and its last metadata block marked. The padding (1)
  // takes that mark here, so a block added behind it would have to take it over.
  return flacFile(flacBlock(0, streamInfoBody(44100, samples)) + flacBlock(4, comments) +
                  flacBlock(1, padding, true)) +
         audio;
}

// Names that may not hold a folder separator.
std::string fileSafe(std::string text) {
  // Going byte by byte does not harm UTF-8 text, where no part of a longer character equals '/'.
  for (char& c : text)
    if (c == '/') c = '-';
  return text;
}

// 7 becomes "07", so files sort in track order by name; 100 would stay "100".
std::string twoDigits(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  // Mode "wb" replaces an existing file. The pointer closes the file on the throw below too, and
  // does not call fclose when fopen gave null.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::vector<PlannedSong> planLibrary(std::size_t count, std::uint64_t seed) {
  Random random(seed);
  std::vector<PlannedSong> plan;
  plan.reserve(count);
  std::set<std::string> artists;
  while (plan.size() < count) {
    std::string artist = artistName(random);
    // The lists allow only 576 personal and 1600 band names, so big libraries run into repeats. A
    // clash draws a fresh name and numbers it from 2; the growing number lets the loop end. Unique
    // artists keep their folders apart.
    for (int again = 2; !artists.insert(artist).second; ++again)
      artist = artistName(random) + " " + std::to_string(again);
    const int albums = random.between(3, 7);
    const std::string genre(random.chance(15) ? random.pick(kGenreReferences)
                                              : random.pick(kGenres));
    // Both inner loops also check `count`, so the plan stops at exactly that many songs, even in
    // the middle of an album.
    for (int a = 0; a < albums && plan.size() < count; ++a) {
      const std::string album =
          random.chance(20) ? std::string(random.pick(kNouns)) + "s" : title(random);
      const std::string folder = fileSafe(artist) + "/" + fileSafe(album) + "/";
      // The second draw is made only when the first fails, so 12% of albums are FLAC and the other
      // 88% split evenly, about 44% for each ID3 version.
      const SongFormat albumFormat = random.chance(12)   ? SongFormat::kFlac
                                     : random.chance(50) ? SongFormat::kId3v23
                                                         : SongFormat::kId3v24;
      const int year = random.between(1962, 2023);
      const int songs = random.between(7, 13);
      for (int n = 1; n <= songs && plan.size() < count; ++n) {
        // Designated initializers are evaluated from top to bottom, so title, length and layout
        // seed are drawn in that order. `albumSize` is the planned size: if `count` cuts an album
        // of 10 after 5 songs, they still say 10.
        PlannedSong song{.title = title(random),
                         .artist = artist,
                         .album = album,
                         .genre = genre,
                         .number = n,
                         .albumSize = songs,
                         .year = year,
                         .seconds = random.between(95, 420),
                         .format = albumFormat,
                         .layoutSeed = random.next()};
        // Songs of a FLAC album skip this draw altogether. An untagged song keeps its title and
        // artist in the plan, though its file has them only in its path.
        if (albumFormat != SongFormat::kFlac && random.chance(4))
          song.format = SongFormat::kUntagged;
        const std::string number = twoDigits(n);
        switch (song.format) {
          case SongFormat::kFlac:
            song.relativePath = folder + number + " " + fileSafe(song.title) + ".flac";
            break;
          case SongFormat::kUntagged:
            // The artist is in the file name as well, since there is no tag to hold it.
            song.relativePath =
                folder + number + " - " + fileSafe(artist) + " - " + fileSafe(song.title) + ".mp3";
            break;
          default:
            song.relativePath = folder + number + " " + fileSafe(song.title) + ".mp3";
        }
        plan.push_back(std::move(song));
      }
    }
  }
  return plan;
}

MadeLibrary makeLibrary(std::size_t count, const fs::path& folder, std::uint64_t seed) {
  MadeLibrary made;
  std::error_code error;
  for (const PlannedSong& song : planLibrary(count, seed)) {
    const fs::path path = folder / song.relativePath;
    // create_directories returns false both on failure and when the folder already exists, which
    // is usual from an album's second song on. Only the error code tells the two apart.
    if (!fs::create_directories(path.parent_path(), error) && error)
      throw std::runtime_error("cannot make " + path.parent_path().string() + ": " +
                               error.message());
    // A fresh generator for each song makes its bytes depend on that song's plan entry alone, not
    // on the files written before it.
    Random random(song.layoutSeed);
    Bytes bytes;
    switch (song.format) {
      case SongFormat::kFlac:
        bytes = flac(song, random);
        ++made.flacFiles;
        break;
      case SongFormat::kUntagged:
        bytes = untaggedMp3(song, random);
        ++made.taglessFiles;
        break;
      case SongFormat::kId3v23:
      case SongFormat::kId3v24:
        bytes = mp3(song, song.format == SongFormat::kId3v23 ? 3 : 4, random);
        break;
    }
    writeFile(path, bytes);
    // Counts songs of all formats, so tagged MP3s are what is left after taking off `flacFiles`
    // and `taglessFiles`. Other files already in `folder` are neither removed nor counted.
    ++made.files;
    made.bytes += bytes.size();
  }
  return made;
}

}  // namespace hv::bench
