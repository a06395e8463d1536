// The ID3v1 tag at the end of a file, and the genre list it numbers, which ID3v2 tags refer
// to as well.
#include <array>
#include <string_view>

#include "app/library/tag_probe_internal.h"

namespace hv::probe {
namespace {

// The first 80 names are the original list (with "Alternative Rock" and "Psychedelic" as we
// spell them); 80 to 191 are the extension that taggers have written for decades.
// clang-format off
constexpr std::array<std::string_view, 192> kGenreNames = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco",
    "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B",
    "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack",
    "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    "Fusion", "Trance", "Classical", "Instrumental", "Acid",
    "House", "Game", "Sound Clip", "Gospel", "Noise",
    "Alternative Rock", "Bass", "Soul", "Punk", "Space",
    "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",
    "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes",
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz",
    "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // 80
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion",
    "Bebop", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    // 100
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove",
    "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",
    // 120
    "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House",
    "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore Techno",
    "Terror", "Indie", "Britpop", "Afro-Punk", "Polsk Punk",
    "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover",
    // 140
    "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",
    "Anime", "J-Pop", "Synthpop", "Abstract", "Art Rock",
    "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout",
    "Downtempo", "Dub", "EBM", "Eclectic", "Electro",
    // 160
    "Electroclash", "Emo", "Experimental", "Garage", "Global",
    "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock",
    "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz",
    "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock",
    // 180
    "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre",
    "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep",
    "Garage Rock", "Psybient",
};
// clang-format on

// A fixed-width text field: Latin-1, ended by a NUL or padded with spaces.
std::optional<std::string> fieldText(ByteView field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  const std::string text = latin1Text(field.first(length));
  const std::string_view kept = trimmed(text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

}  // namespace

std::optional<std::string_view> genreOfIndex(std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(kGenreNames.size())) return std::nullopt;
  return kGenreNames[static_cast<std::size_t>(index)];
}

std::optional<ProbedTags> parseId3v1(ByteView tail) {
  if (tail.size() < kId3v1Size || id3v1TagSize(tail.first(kId3v1Size)) == 0) return std::nullopt;
  ProbedTags tags;
  tags.title = fieldText(tail.subspan(3, 30));
  tags.artist = fieldText(tail.subspan(33, 30));
  tags.album = fieldText(tail.subspan(63, 30));
  if (const auto year = fieldText(tail.subspan(93, 4))) tags.year = plausibleYear(*year);
  // Version 1.1: a NUL ends the comment two bytes early and the last byte is the track.
  if (tail[125] == 0 && tail[126] != 0) tags.trackNumber = tail[126];
  if (const auto genre = genreOfIndex(tail[127])) tags.genre = std::string(*genre);
  return tags;
}

}  // namespace hv::probe
