/*
 * Builds track records for web songs and streams from their addresses, and words the sentences for
 * addresses that fail. A song's values are layered: path segments give the defaults, a caller's
 * title and artist replace them, and a " - " in the title supplies the artist only when none is
 * known by then, so the order of steps in `fileTrack` matters. Nothing is kept between calls.
 * `normalize` checks typed text and throws; the track builders take a URL already parsed.
 */
#include "app/sources/web_tracks.h"

#include "app/library/file_names.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"

namespace hv {
namespace {

// Doubles as the mark for "no artist found": `fileTrack` compares against it before splitting a
// title.
constexpr const char* kUnknownArtist = "Unknown Artist";
constexpr const char* kUnknownGenre = "Unknown Genre";
constexpr const char* kInternetRadio = "Internet radio";

// The file name without its extension, underscores read as spaces.
std::string nameOf(const std::string& segment) {
  std::string name = segment;
  // Only the last extension goes, so "a.b.mp3" gives "a.b"; a name whose sole dot comes first,
  // such as ".mp3", stays whole.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
    name = name.substr(0, dot);
  for (char& c : name)
    if (c == '_') c = ' ';
  return web::trimmed(name);
}

// 172.16.0.0 to 172.31.255.255.
bool isPrivate172(std::string_view host) {
  if (!host.starts_with("172.") || host.size() < 7 || host[6] != '.') return false;
  const int second = (host[4] - '0') * 10 + (host[5] - '0');
  return host[4] >= '0' && host[4] <= '9' && host[5] >= '0' && host[5] <= '9' && second >= 16 &&
         second <= 31;
}

bool isHomeNetwork(const std::string& host) {
  return host.starts_with("192.168.") || host.starts_with("10.") || isPrivate172(host) ||
         host.ends_with(".local");
}

}  // namespace

WebUrl WebTracks::normalize(std::string_view text) {
  std::string address = web::trimmed(text);
  if (address.find("://") == std::string::npos) address = "https://" + address;
  auto url = WebUrl::parse(address);
  if (!url || !url->isHttp() || url->host().empty()) throw WebSourceException(kNotAnAddress, false);
  return *url;
}

Track WebTracks::fileTrack(const WebUrl& url, const std::string& source,
                           const std::optional<WebUrl>& root,
                           const std::optional<std::string>& title, int seconds,
                           const std::optional<std::string>& artist) {
  const std::vector<std::string> segments = url.segments();
  const std::size_t n = segments.size();
  // The folders between the crawl root and the file: artist/album/file when deep enough.
  std::size_t firstBelow = n == 0 ? 0 : n - 1;
  // Only the number of root segments counts, not their text. With root "/m" and file
  // "/m/A/B/c.mp3", min(1, 3) leaves A, B and c.mp3, so artist A and album B. The cap keeps the
  // file name in `below` however deep the root is.
  if (root) firstBelow = std::min(root->segments().size(), firstBelow);
  const std::vector<std::string> below(segments.begin() + std::ptrdiff_t(firstBelow),
                                       segments.end());

  std::string name = n == 0 ? url.host() : nameOf(segments.back());
  int trackNumber = 0;
  // The number is kept even when a caller's title replaces the name it came from.
  if (const auto numbered = splitTrackNumber(name)) {
    trackNumber = numbered->number;
    name = web::trimmed(numbered->rest);
  }

  Track::Fields fields;
  fields.path = url.text();
  fields.album = n >= 2 ? segments[n - 2] : url.host();
  fields.artist = kUnknownArtist;
  if (below.size() >= 3) {
    fields.album = below[below.size() - 2];
    fields.artist = below[below.size() - 3];
  }
  fields.title = title && !title->empty() ? readableName(*title) : name;
  if (artist && !web::trimmed(*artist).empty()) fields.artist = web::trimmed(readableName(*artist));
  // Splits at the first dash: "A - B - C" gives artist "A" and title "B - C". The artist is cut
  // out first because the title is then overwritten.
  if (const auto dash = fields.title.find(" - ");
      dash != std::string::npos && dash > 0 && fields.artist == kUnknownArtist) {
    fields.artist = web::trimmed(fields.title.substr(0, dash));
    fields.title = web::trimmed(fields.title.substr(dash + 3));
  }
  fields.trackNumber = trackNumber;
  fields.genre = kUnknownGenre;
  // Widened before multiplying, so a large count of seconds cannot overflow int; zero or negative
  // becomes 0.
  fields.durationMs = seconds >= 1 ? std::int64_t(seconds) * 1000 : 0;
  fields.source = source;
  return Track(std::move(fields));
}

Track WebTracks::liveTrack(const WebUrl& url, const std::string& source,
                           const std::optional<std::string>& name,
                           const std::optional<std::string>& genre) {
  // Station names come from playlists and "icy-" headers, in whatever encoding.
  const std::string station = name ? web::trimmed(readableName(*name)) : std::string();
  const std::string kind = genre ? web::trimmed(readableName(*genre)) : std::string();
  Track::Fields fields;
  fields.path = url.text();
  // A station name that is blank once trimmed counts as missing, so title and album both become
  // the host.
  fields.title = station.empty() ? url.host() : station;
  fields.artist = kInternetRadio;
  fields.album = fields.title;
  fields.genre = kind.empty() ? kInternetRadio : kind;
  fields.source = source;
  fields.live = true;
  return Track(std::move(fields));
}

std::string WebTracks::answeredWithError(int status) {
  return "The address answered with error " + std::to_string(status) + ".";
}

std::string WebTracks::couldNotOpen(const std::string& error) {
  return "Couldn\u2019t open that address (" + error + ").";
}

std::string WebTracks::unreachable(const WebUrl& url, const std::string& reason) {
  std::string sentence = "Couldn\u2019t connect to " + url.host() + " (" + reason + ").";
  if (isHomeNetwork(url.host())) sentence += kHomeNetwork;
  return sentence;
}

}  // namespace hv
