#include "app/sources/playlist_reader.h"

#include <glib.h>

#include <cmath>
#include <map>
#include <sstream>

#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"
#include "app/sources/web_tracks.h"
#include "app/sources/xspf.h"

namespace hv {
namespace {

std::vector<std::string> trimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(web::trimmed(line));
  return lines;
}

std::optional<int> parsedInt(const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// One playlist entry. A negative length is the playlists' way of saying "live" (M3U's
// "#EXTINF:-1", PLS's "Length1=-1"), whatever the address is called; otherwise it is a song
// when a length is given or its name says audio, else a stream. None when the location is
// no http or https address.
std::optional<Track> entry(const WebUrl& playlist, const std::string& source,
                           const std::string& location, const std::optional<std::string>& title,
                           int seconds, const std::optional<std::string>& artist = std::nullopt) {
  const auto resolved = playlist.resolve(web::trimmed(location));
  if (!resolved || !resolved->isHttp() || resolved->host().empty()) return std::nullopt;
  if (seconds >= 0 &&
      (seconds > 0 || WebTracks::audioExtensions.contains(pathExtension(resolved->path()))))
    return WebTracks::fileTrack(*resolved, source, std::nullopt, title, seconds, artist);
  return WebTracks::liveTrack(*resolved, source, title);
}

// One "File3=…", "Title3=…" or "Length3=…" row of a PLS playlist.
struct PlsRow {
  std::string key;  // lower case
  long number = 0;
  std::string_view value;
};

std::optional<PlsRow> plsRow(std::string_view row) {
  const auto equals = row.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = row.substr(0, equals);
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  // Eighteen digits always fit a long; longer numbers are no entry of any real list.
  if (digits == name.size() || name.size() - digits > 18) return std::nullopt;
  PlsRow parsed{web::lowerAscii(name.substr(0, digits)), 0, row.substr(equals + 1)};
  if (parsed.key != "file" && parsed.key != "title" && parsed.key != "length") return std::nullopt;
  for (const char digit : name.substr(digits)) parsed.number = parsed.number * 10 + (digit - '0');
  return parsed;
}

std::vector<Track> plsEntries(const WebUrl& url, const std::string& source,
                              const std::string& text) {
  std::map<long, std::string> files, titles;
  std::map<long, int> lengths;
  for (const std::string& line : trimmedLines(text)) {
    const auto row = plsRow(line);
    if (!row) continue;
    const std::string value(row->value);
    if (row->key == "file") files[row->number] = value;
    if (row->key == "title") titles[row->number] = value;
    // A length that is no number says nothing: the name decides.
    if (row->key == "length") lengths[row->number] = parsedInt(web::trimmed(value)).value_or(0);
  }
  std::vector<Track> tracks;
  for (const auto& [number, location] : files) {
    std::optional<std::string> title;
    if (auto found = titles.find(number); found != titles.end()) title = found->second;
    const auto length = lengths.find(number);
    if (auto track =
            entry(url, source, location, title, length == lengths.end() ? 0 : length->second))
      tracks.push_back(std::move(*track));
  }
  return tracks;
}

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
      seconds = parsedInt(web::trimmed(rest.substr(0, comma))).value_or(0);
      title = comma == std::string::npos ? std::nullopt
                                         : std::optional(web::trimmed(rest.substr(comma + 1)));
      continue;
    }
    if (line.starts_with('#')) continue;
    if (auto track = entry(url, source, line, title, seconds)) tracks.push_back(std::move(*track));
    title.reset();
    seconds = 0;
  }
  return tracks;
}

std::vector<Track> xspfEntries(const WebUrl& url, const std::string& source,
                               const std::string& text) {
  std::vector<Track> tracks;
  for (const XspfTrack& listed : xspfTracks(text)) {
    // Lengths are in milliseconds; a song shorter than a second still has one.
    int seconds = 0;
    if (listed.durationMs && *listed.durationMs > 0)
      seconds = int(std::min<std::int64_t>((*listed.durationMs + 500) / 1000, INT32_MAX));
    if (auto track =
            entry(url, source, listed.location, listed.title, std::max(seconds, 0), listed.creator))
      tracks.push_back(std::move(*track));
  }
  return tracks;
}

// The length of a media playlist that says it is complete ("#EXT-X-ENDLIST"): the sum of
// its segments' "#EXTINF" lengths, in whole seconds. None for a live one or a master
// playlist, whose variants hold the segments.
std::optional<int> hlsLength(const std::string& text) {
  if (text.find("#EXT-X-ENDLIST") == std::string::npos ||
      text.find("#EXT-X-STREAM-INF") != std::string::npos)
    return std::nullopt;
  double total = 0;
  for (const std::string& line : trimmedLines(text)) {
    if (web::lowerAscii(line.substr(0, 8)) != "#extinf:") continue;
    const std::string length = web::trimmed(line.substr(8, line.find(',') - 8));
    char* end = nullptr;
    const double seconds = g_ascii_strtod(length.c_str(), &end);
    // A segment's length is a few seconds; anything else is no length of this list.
    if (end != length.c_str() && std::isfinite(seconds) && seconds > 0 && seconds < 86400)
      total += seconds;
  }
  if (total < 1 || total > double(INT32_MAX)) return std::nullopt;
  return int(std::lround(total));
}

}  // namespace

std::vector<Track> PlaylistReader::read(const WebUrl& url, const std::string& source,
                                        const std::string& text) {
  if (text.find("#EXT-X-TARGETDURATION") != std::string::npos ||
      text.find("#EXT-X-STREAM-INF") != std::string::npos) {
    // A complete list of segments is a song that can be sought; any other is a stream.
    if (const auto seconds = hlsLength(text))
      return {WebTracks::fileTrack(url, source, std::nullopt, std::nullopt, *seconds)};
    return {WebTracks::liveTrack(url, source)};
  }
  std::vector<Track> tracks = web::opensWith(text, "[playlist]") ? plsEntries(url, source, text)
                              : looksLikeXspf(text)              ? xspfEntries(url, source, text)
                                                                 : m3uEntries(url, source, text);
  if (tracks.empty()) throw WebSourceException(kEmptyPlaylist, false);
  return tracks;
}

}  // namespace hv
