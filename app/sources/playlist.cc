// Playlists: HLS (one stream), PLS and M3U/M3U8, each entry a song or a stream.
#include <map>
#include <regex>
#include <sstream>

#include "app/sources/web_source.h"
#include "app/sources/web_text.h"

namespace hv {
namespace {

// Empty lines are kept as empty strings, so callers must expect them. A last line without a line
// break is read too.
std::vector<std::string> trimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(web::trimmed(line));
  return lines;
}

// Accepts the text only when the number reaches its end: "215" gives 215, while "12.5" gives none
// because stoi stops after "12". Empty or overflowing text makes stoi throw, which also ends as
// none.
std::optional<int> parsedInt(const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// One playlist entry: a song when its name says audio or a length is given, else a stream.
// None when the location is no http or https address.
std::optional<Track> entry(const WebUrl& playlist, const std::string& source,
                           const std::string& location, const std::optional<std::string>& title,
                           int seconds) {
  // Resolved against the playlist's own address, so a relative location such as "songs/a.mp3"
  // works.
  const auto resolved = playlist.resolve(web::trimmed(location));
  if (!resolved || !resolved->isHttp() || resolved->host().empty()) return std::nullopt;
  if (WebSource::audioExtensions.contains(pathExtension(resolved->path())) || seconds > 0)
    return WebSource::fileTrack(*resolved, source, std::nullopt, title, seconds);
  return WebSource::_liveTrack(*resolved, source, title);
}

std::vector<Track> plsEntries(const WebUrl& url, const std::string& source,
                              const std::string& text) {
  // Built once and kept, as compiling a regex is costly. "File3=a.mp3" splits into "File", "3" and
  // "a.mp3"; rows that don't match as a whole, such as the header, are skipped.
  static const std::regex line(R"(^(File|Title|Length)(\d+)=(.*)$)", std::regex::icase);
  // Keyed by entry number, since the rows of one entry may come in any order. Tracks therefore
  // come out in number order, 2 before 10, and a repeated number keeps its last value.
  std::map<long, std::string> files, titles;
  std::map<long, int> lengths;
  for (const std::string& row : trimmedLines(text)) {
    std::smatch match;
    if (!std::regex_match(row, match, line)) continue;
    long number = 0;
    try {
      // The pattern lets only digits through, so a number too large for a long is the one way this
      // can fail; that row is dropped.
      number = std::stol(match[2].str());
    } catch (const std::out_of_range&) {
      continue;
    }
    const std::string key = web::lowerAscii(match[1].str());
    const std::string value = match[3].str();
    if (key == "file") files[number] = value;
    if (key == "title") titles[number] = value;
    if (key == "length") lengths[number] = parsedInt(web::trimmed(value)).value_or(-1);
  }
  std::vector<Track> tracks;
  // The File rows decide which entries exist: a title or length whose number has no file is
  // ignored.
  for (const auto& [number, location] : files) {
    std::optional<std::string> title;
    if (auto found = titles.find(number); found != titles.end()) title = found->second;
    const auto length = lengths.find(number);
    if (auto track =
            entry(url, source, location, title, length == lengths.end() ? -1 : length->second))
      tracks.push_back(std::move(*track));
  }
  return tracks;
}

// An "#EXTINF" line describes the address that follows it, so its title and seconds are held until
// that address is read.
std::vector<Track> m3uEntries(const WebUrl& url, const std::string& source,
                              const std::string& text) {
  std::vector<Track> tracks;
  std::optional<std::string> title;
  int seconds = 0;
  for (const std::string& line : trimmedLines(text)) {
    if (line.empty()) continue;
    if (web::lowerAscii(line.substr(0, 8)) == "#extinf:") {
      const std::string rest = line.substr(8);
      const auto comma = rest.find(',');
      // "#EXTINF:215,Rain, Again" gives 215 seconds and the title "Rain, Again", as only the first
      // comma splits. Without a comma the whole rest is read as the length. A length that is no
      // whole number becomes 0, leaving the choice to the file name.
      seconds = parsedInt(web::trimmed(rest.substr(0, comma))).value_or(0);
      title = comma == std::string::npos ? std::nullopt
                                         : std::optional(web::trimmed(rest.substr(comma + 1)));
      continue;
    }
    if (line.starts_with('#')) continue;
    if (auto track = entry(url, source, line, title, seconds)) tracks.push_back(std::move(*track));
    // Cleared even when the address gave no track, so that its title and length don't pass to the
    // next one.
    title.reset();
    seconds = 0;
  }
  return tracks;
}

}  // namespace

std::vector<Track> WebSource::_playlist(const WebUrl& url, const std::string& source,
                                        const std::string& text) {
  // Must come before the M3U reader: HLS playlists are M3U files too, and their segments or
  // variants would otherwise be listed as separate tracks. The playlist's own address becomes the
  // one stream.
  if (text.find("#EXT-X-TARGETDURATION") != std::string::npos ||
      text.find("#EXT-X-STREAM-INF") != std::string::npos)
    return {_liveTrack(url, source)};
  std::vector<Track> tracks = web::opensWith(text, "[playlist]") ? plsEntries(url, source, text)
                                                                 : m3uEntries(url, source, text);
  // Callers thus get at least one track or an exception, not an empty list.
  if (tracks.empty()) throw WebSourceException(kEmptyPlaylist, false);
  return tracks;
}

}  // namespace hv
