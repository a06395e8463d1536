/*
 * Looks for an artist's photo online, first on Deezer, then through MusicBrainz and Wikidata to a
 * picture on Wikimedia Commons. The two private searches only yield a picture's URL; `find`
 * downloads it, judges the answer and goes on to the second search when the first gave nothing
 * usable. Server trouble travels as an exception up to `find`, which notes an artist as having no
 * photo only when neither round failed.
 */
#include "app/metadata/online_artist_photos.h"

#include <algorithm>
#include <stdexcept>

#include "app/metadata/answer_readers.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/service_answers.h"

namespace hv {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kPhotoBodyLimit = 32u << 20;
/// Answers of this size or less are icons or error pages, not photos.
constexpr std::size_t kSmallestPhoto = 1000;
/// Deezer candidates whose album lists are compared with the library's albums.
constexpr std::size_t kComparedCandidates = 3;

/// A server in trouble (rate limited, down for maintenance) has not said that it knows no
/// photo; taking its answer as "nothing found" would hide the artist's photo for a month.
void raiseOnServerTrouble(const FetchedAnswer& answer, const char* service) {
  // Only 5xx raises. A 404 passes, and the searches then take it as nothing found, which may be
  // remembered.
  if (answer.status >= 500)
    throw std::runtime_error(std::string(service) + " answered " + std::to_string(answer.status));
}

bool isPhoto(const FetchedAnswer& answer) {
  // The size must exceed the constant: a body of 1000 bytes is refused, one of 1001 can pass.
  return answer.status == 200 && answer.body.size() > kSmallestPhoto &&
         answers::isImage(answer.contentType, true);
}

}  // namespace

// `_wikidata` and `_noPhoto` are built from `_c`, so `_c` has to be declared before them. Wikidata
// gets its own queue here, while Deezer and MusicBrainz are reached through the services handed
// in.
OnlineArtistPhotos::OnlineArtistPhotos(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _wikidata(_c.services.http, {{"User-Agent", kMetadataUserAgent}}, 15s, 300ms),
      _noPhoto(_c.directory, _c.epochClock, _c.keepAlive) {}

Task<std::optional<Bytes>> OnlineArtistPhotos::find(std::string name, std::string norm,
                                                    std::vector<TrackRef> tracks) {
  // The list is not loaded here: until `NoPhotoList::load` has finished, an artist saved in it
  // looks new and is searched again.
  if (_noPhoto.recent(norm)) co_return std::nullopt;
  bool failed = false;
  for (int finder = 0; finder < 2; ++finder) {
    std::optional<std::string> url;
    try {
      // Only the chosen search is created, so MusicBrainz and Wikidata are not asked once Deezer's
      // photo is accepted. The arguments are copied because the second round needs the names
      // again.
      auto finding = finder == 0 ? _deezerPhoto(name, norm, tracks) : _wikidataPhoto(name, norm);
      url = co_await std::move(finding);
    } catch (const std::exception&) {
      // The flag stays set for both rounds: if Deezer answers 503 and Wikidata knows nothing, the
      // result is none but nothing is noted, so a later call searches again.
      failed = true;
      continue;
    }
    if (!url) continue;
    FetchedAnswer answer;
    try {
      auto download = fetchWhole(_c.services.http, *url, {{"User-Agent", kMetadataUserAgent}}, 15s,
                                 kPhotoBodyLimit);
      answer = co_await std::move(download);
    } catch (const std::exception&) {
      failed = true;
      continue;
    }
    if (isPhoto(answer)) co_return std::move(answer.body);
    if (answer.status >= 500) failed = true;
  }
  if (!failed) {
    auto remembering = _noPhoto.remember(norm);
    co_await std::move(remembering);
  }
  co_return std::nullopt;
}

Task<std::optional<std::string>> OnlineArtistPhotos::_deezerPhoto(std::string name,
                                                                  std::string norm,
                                                                  std::vector<TrackRef> tracks) {
  auto request = _c.services.deezer.get(cover_rules::withQuery(
      _c.services.endpoints.deezer, "/search/artist", {{"q", name}, {"limit", "10"}}));
  const auto answer = co_await std::move(request);
  raiseOnServerTrouble(answer, "Deezer");
  if (answer.status != 200) co_return std::nullopt;
  auto candidates = answers::deezerArtists(answer, norm);
  if (candidates.empty()) co_return std::nullopt;
  if (candidates.size() == 1) co_return candidates.front().picture;

  // Several artists share the name: the one whose albums are in the library is meant.
  std::set<std::string> albums;
  for (const auto& track : tracks) {
    // Names without a letter a–z or digit normalise to nothing and would all look alike.
    if (auto album = cover_rules::norm(track->album()); !album.empty())
      albums.insert(std::move(album));
  }
  std::size_t best = 0;
  int bestCount = 0;
  // Without usable album names no list is requested and the fans decide below.
  for (std::size_t i = 0; i < candidates.size() && i < kComparedCandidates && !albums.empty();
       ++i) {
    if (!candidates[i].id) continue;
    auto counting = _deezerAlbumMatches(*candidates[i].id, albums);
    const int count = co_await std::move(counting);
    // Strictly greater, so a tie keeps the earlier candidate: counts of 2, 3 and 3 choose index 1.
    // A count of 0 never wins.
    if (count > bestCount) {
      best = i;
      bestCount = count;
    }
  }
  if (bestCount > 0) co_return candidates[best].picture;
  // No album matched, so the most fans win, among all candidates and not just those compared;
  // equals keep their order. Sorting makes the index `best` meaningless, so it must come after the
  // return above.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.fans > b.fans; });
  co_return candidates.front().picture;
}

Task<int> OnlineArtistPhotos::_deezerAlbumMatches(std::string artistId,
                                                  std::set<std::string> albums) {
  int count = 0;
  try {
    auto request = _c.services.deezer.get(cover_rules::withQuery(
        _c.services.endpoints.deezer, "/artist/" + cover_rules::percentEncode(artistId) + "/albums",
        {{"limit", "100"}}));
    const auto answer = co_await std::move(request);
    // Trouble is not raised here: a 503 counts as 0 matches, so one missing album list does not
    // cost the artist a picture already found.
    if (answer.status != 200) co_return 0;
    count = answers::matchingAlbums(answer, albums);
  } catch (const std::exception&) {
    // An unreadable list counts what it gave: nothing.
  }
  co_return count;
}

Task<std::optional<std::string>> OnlineArtistPhotos::_wikidataPhoto(std::string name,
                                                                    std::string norm) {
  // Special characters become spaces so that the quoted phrase stays closed: the name A"B is
  // searched as artist:"A B".
  auto search = _c.services.details.musicBrainz(
      "/ws/2/artist", {{"query", "artist:\"" + cover_rules::luceneSafe(name) + "\""},
                       {"fmt", "json"},
                       {"limit", "5"}});
  const auto found = co_await std::move(search);
  raiseOnServerTrouble(found, "MusicBrainz");
  if (found.status != 200) co_return std::nullopt;
  const auto artistId = answers::musicBrainzArtist(found, norm);
  if (!artistId) co_return std::nullopt;

  auto lookup =
      _c.services.details.musicBrainz("/ws/2/artist/" + cover_rules::percentEncode(*artistId),
                                      {{"inc", "url-rels"}, {"fmt", "json"}});
  const auto links = co_await std::move(lookup);
  raiseOnServerTrouble(links, "MusicBrainz");
  if (links.status != 200) co_return std::nullopt;
  const auto entity = answers::wikidataEntity(links);
  if (!entity) co_return std::nullopt;

  auto entityRequest = _wikidata.get(_c.services.endpoints.wikidata + "/wiki/Special:EntityData/" +
                                     *entity + ".json");
  const auto data = co_await std::move(entityRequest);
  raiseOnServerTrouble(data, "Wikidata");
  if (data.status != 200) co_return std::nullopt;
  const auto image = answers::entityImage(data, *entity);
  if (!image) co_return std::nullopt;
  // The file name is encoded to stay one path segment: "a b.jpg" becomes "a%20b.jpg". The width
  // asks Commons for a scaled picture instead of the full-size file.
  co_return cover_rules::withQuery(_c.services.endpoints.commons,
                                   "/wiki/Special:FilePath/" + cover_rules::percentEncode(*image),
                                   {{"width", "500"}});
}

}  // namespace hv
