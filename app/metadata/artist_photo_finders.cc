// MetadataLookup: the online search for an artist photo, on Deezer and on Wikimedia Commons
// (found through MusicBrainz and Wikidata).
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/metadata/service_answers.h"

namespace hv {

using namespace std::chrono_literals;
using answers::idOf;
using answers::isImage;
using answers::listOf;
using answers::numberOf;
using answers::objectOf;
using answers::parseJson;
using answers::scoreOf;
using answers::textOf;
using nlohmann::json;

namespace {

// 32 MiB, handed to `fetchWhole` as the limit for a photo's body.
constexpr std::size_t kPhotoBodyLimit = 32u << 20;
/// Answers of this size or less are icons or error pages, not photos.
constexpr std::size_t kSmallestPhoto = 1000;
/// Deezer candidates whose album lists are compared with the library's albums.
constexpr std::size_t kComparedCandidates = 3;

/// A server in trouble (rate limited, down for maintenance) has not said that it knows no
/// photo; taking its answer as "nothing found" would hide the artist's photo for a month.
void raiseOnServerTrouble(const FetchedAnswer& answer, const char* service) {
  // The exception travels up to `_onlineArtistPhoto`, which notes the search as failed and goes
  // on. A 404 passes through here and ends as "no photo" in the finder.
  if (answer.status >= 500)
    throw std::runtime_error(std::string(service) + " answered " + std::to_string(answer.status));
}

bool isPhoto(const FetchedAnswer& answer) {
  // Status 200 alone proves little, since an error page can carry it too; size and content type
  // have to agree.
  return answer.status == 200 && answer.body.size() > kSmallestPhoto &&
         isImage(answer.contentType, true);
}

/// A Deezer artist picture: "picture_xl", or "picture_big" when that is absent.
std::optional<std::string> deezerPicture(const json& artist) {
  auto picture = textOf(artist, "picture_xl");
  if (!picture) picture = textOf(artist, "picture_big");
  return picture;
}

struct DeezerCandidate {
  std::optional<std::string> id;
  std::string picture;
  double fans = 0;
};

/// Deezer's artists of that normalised name that have a picture of their own ("/artist//"
/// is the address of the blank placeholder).
std::vector<DeezerCandidate> deezerCandidates(const json& body, const std::string& norm) {
  std::vector<DeezerCandidate> candidates;
  for (const auto& entry : listOf(body, "data")) {
    if (MetadataLookup::normArtist(textOf(entry, "name").value_or("")) != norm) continue;
    auto picture = deezerPicture(entry);
    if (!picture || !picture->starts_with("http") ||
        picture->find("/artist//") != std::string::npos)
      continue;
    candidates.push_back({idOf(entry, "id"), std::move(*picture), numberOf(entry, "nb_fan")});
  }
  return candidates;
}

/// The image file name of a Wikidata entity ("P18"), or none.
std::optional<std::string> entityImage(const json& body, const std::string& entity) {
  const auto& images =
      listOf(objectOf(objectOf(objectOf(body, "entities"), entity.c_str()), "claims"), "P18");
  if (images.empty()) return std::nullopt;
  auto name = textOf(objectOf(objectOf(images.front(), "mainsnak"), "datavalue"), "value");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// A Wikidata item's id, "Q" and digits: the only kind of text put into its address.
bool isWikidataEntity(std::string_view id) {
  return id.size() >= 2 && id[0] == 'Q' &&
         std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Task<std::optional<std::string>> MetadataLookup::_onlineArtistPhoto(std::string name,
                                                                    std::string norm,
                                                                    std::vector<TrackRef> tracks) {
  if (_recentlyWithoutPhoto(norm)) co_return std::nullopt;
  bool failed = false;
  for (int finder = 0; finder < 2; ++finder) {
    std::optional<std::string> url;
    try {
      auto finding =
          finder == 0 ? _deezerArtistPhoto(name, norm, tracks) : _wikidataArtistPhoto(name, norm);
      url = co_await std::move(finding);
    } catch (const std::exception&) {
      failed = true;
      continue;
    }
    if (!url) continue;
    FetchedAnswer answer;
    try {
      auto download = fetchWhole(_c.http, *url, {{"User-Agent", userAgent}}, 15s, kPhotoBodyLimit);
      answer = co_await std::move(download);
    } catch (const std::exception&) {
      failed = true;
      continue;
    }
    if (isPhoto(answer)) co_return _saveArtistPhoto(norm, answer.body);
    if (answer.status >= 500) failed = true;
  }
  if (!failed) _rememberNoPhoto(norm);
  co_return std::nullopt;
}

Task<std::optional<std::string>> MetadataLookup::_deezerArtistPhoto(std::string name,
                                                                    std::string norm,
                                                                    std::vector<TrackRef> tracks) {
  auto request = _throttled(false, cover_rules::withQuery(_c.endpoints.deezer, "/search/artist",
                                                          {{"q", name}, {"limit", "10"}}));
  const auto answer = co_await std::move(request);
  raiseOnServerTrouble(answer, "Deezer");
  if (answer.status != 200) co_return std::nullopt;
  auto candidates = deezerCandidates(parseJson(answer), norm);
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
  for (std::size_t i = 0; i < candidates.size() && i < kComparedCandidates && !albums.empty();
       ++i) {
    if (!candidates[i].id) continue;
    auto counting = _deezerAlbumMatches(*candidates[i].id, albums);
    const int count = co_await std::move(counting);
    if (count > bestCount) {
      best = i;
      bestCount = count;
    }
  }
  if (bestCount > 0) co_return candidates[best].picture;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.fans > b.fans; });
  co_return candidates.front().picture;
}

Task<int> MetadataLookup::_deezerAlbumMatches(std::string artistId, std::set<std::string> albums) {
  int count = 0;
  try {
    auto request = _throttled(
        false, cover_rules::withQuery(_c.endpoints.deezer,
                                      "/artist/" + cover_rules::percentEncode(artistId) + "/albums",
                                      {{"limit", "100"}}));
    const auto answer = co_await std::move(request);
    if (answer.status != 200) co_return 0;
    const auto body = parseJson(answer);
    for (const auto& album : listOf(body, "data"))
      if (albums.contains(cover_rules::norm(textOf(album, "title").value_or("")))) ++count;
  } catch (const std::exception&) {
    // An unreadable list counts what it gave: nothing.
  }
  co_return count;
}

Task<std::optional<std::string>> MetadataLookup::_wikidataArtistPhoto(std::string name,
                                                                      std::string norm) {
  auto search =
      _mbGet("/ws/2/artist", {{"query", "artist:\"" + cover_rules::luceneSafe(name) + "\""},
                              {"fmt", "json"},
                              {"limit", "5"}});
  const auto found = co_await std::move(search);
  raiseOnServerTrouble(found, "MusicBrainz");
  if (found.status != 200) co_return std::nullopt;
  std::optional<std::string> artistId;
  const auto artists = parseJson(found);
  for (const auto& artist : listOf(artists, "artists")) {
    if (scoreOf(artist) >= 90 && normArtist(textOf(artist, "name").value_or("")) == norm) {
      artistId = textOf(artist, "id");
      break;
    }
  }
  if (!artistId) co_return std::nullopt;

  auto lookup = _mbGet("/ws/2/artist/" + cover_rules::percentEncode(*artistId),
                       {{"inc", "url-rels"}, {"fmt", "json"}});
  const auto links = co_await std::move(lookup);
  raiseOnServerTrouble(links, "MusicBrainz");
  if (links.status != 200) co_return std::nullopt;
  std::optional<std::string> entity;
  const auto linked = parseJson(links);
  for (const auto& relation : listOf(linked, "relations")) {
    if (textOf(relation, "type") != "wikidata") continue;
    if (auto resource = textOf(objectOf(relation, "url"), "resource"))
      entity = resource->substr(resource->rfind('/') + 1);
  }
  if (!entity || !isWikidataEntity(*entity)) co_return std::nullopt;

  auto entityRequest =
      _wikiQueue.get(_c.endpoints.wikidata + "/wiki/Special:EntityData/" + *entity + ".json");
  const auto data = co_await std::move(entityRequest);
  raiseOnServerTrouble(data, "Wikidata");
  if (data.status != 200) co_return std::nullopt;
  const auto image = entityImage(parseJson(data), *entity);
  if (!image) co_return std::nullopt;
  co_return cover_rules::withQuery(_c.endpoints.commons,
                                   "/wiki/Special:FilePath/" + cover_rules::percentEncode(*image),
                                   {{"width", "500"}});
}

}  // namespace hv
