/*
 * Each reader parses one fetched body afresh and picks out a single kind of fact through shared
 * helpers that treat odd or missing fields as absent. Entries are tried in the order the service
 * gave them and those that fail a test are passed over, so one malformed entry does not spoil the
 * rest. The results are copies that outlive the parsed body, and nothing is kept between calls. A
 * body that does not parse raises an exception, which callers have to expect.
 */
#include "app/metadata/answer_readers.h"

#include <algorithm>

#include "app/metadata/cover_rules.h"
#include "app/metadata/service_answers.h"

namespace hv::answers {
namespace {

using nlohmann::json;

/// Releases MusicBrainz scores below this are other albums.
constexpr double kLeastReleaseScore = 80;
/// Artists MusicBrainz scores below this are other people.
constexpr double kLeastArtistScore = 90;
/// Recordings MusicBrainz scores below this are other songs.
constexpr double kLeastRecordingScore = 70;
constexpr std::size_t kMostTags = 2;

// Plain comparison, unlike `std::isdigit`, depends on no locale and is defined for negative `char`
// values as well.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

/// A Deezer picture: the "…_xl" one, or the "…_big" one when that is absent.
std::optional<std::string> deezerPicture(const json& object, const char* xl, const char* big) {
  auto picture = textOf(object, xl);
  if (!picture) picture = textOf(object, big);
  return picture;
}

/// The release the song was found on: the one named like the song's album, else the first.
const json* chosenRelease(const json& recording, const std::string& album) {
  // The pointer returned leads into `recording`, so the parsed body must stay alive while it is
  // used.
  const auto& releases = listOf(recording, "releases");
  // Only case is ignored here: "Gold (Deluxe)" does not match "gold", and the first release is
  // then used.
  const auto wanted = lowerCase(album);
  for (const auto& release : releases)
    if (lowerCase(textOf(release, "title").value_or("")) == wanted) return &release;
  return releases.empty() ? nullptr : &releases.front();
}

/// A text that is present and not empty.
std::optional<std::string> filled(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<ReleaseIds> bestRelease(const FetchedAnswer& answer) {
  const auto body = parseJson(answer);
  // The first release over the bar wins, not the highest: scores of 75, 85 and 100 give the one
  // with 85.
  for (const auto& release : listOf(body, "releases"))
    if (scoreOf(release) >= kLeastReleaseScore)
      return ReleaseIds{textOf(release, "id"), textOf(objectOf(release, "release-group"), "id")};
  return std::nullopt;
}

std::optional<std::string> deezerCover(const FetchedAnswer& answer, const CoverQuery& query) {
  const auto body = parseJson(answer);
  for (const auto& entry : listOf(body, "data")) {
    // An album search lists albums themselves, while a song search lists songs with the album
    // nested inside. The artist is read from the entry in both cases.
    const json& album = query.byAlbum ? entry : objectOf(entry, "album");
    const auto artistName = textOf(objectOf(entry, "artist"), "name").value_or("");
    if (!cover_rules::sameArtist(artistName, query.artist)) continue;
    if (query.byAlbum && !cover_rules::sameAlbum(textOf(album, "title").value_or(""), query.album))
      continue;
    auto picture = deezerPicture(album, "cover_xl", "cover_big");
    // A match without a usable web address does not end the search; a later entry may still have
    // one.
    if (picture && picture->starts_with("http")) return picture;
  }
  return std::nullopt;
}

std::optional<std::string> itunesCover(const FetchedAnswer& answer, const CoverQuery& query) {
  const auto body = parseJson(answer);
  for (const auto& entry : listOf(body, "results")) {
    if (!cover_rules::sameArtist(textOf(entry, "artistName").value_or(""), query.artist)) continue;
    // The album is compared only in an album search; a song search accepts any entry by the right
    // artist.
    if (query.byAlbum &&
        !cover_rules::sameAlbum(textOf(entry, "collectionName").value_or(""), query.album))
      continue;
    const auto artwork = textOf(entry, "artworkUrl100");
    if (artwork && artwork->starts_with("http")) return largerArtwork(*artwork);
  }
  return std::nullopt;
}

// "/artist//" is the address of Deezer's blank placeholder, not a picture of the artist.
std::vector<DeezerArtist> deezerArtists(const FetchedAnswer& answer, const std::string& norm) {
  const auto body = parseJson(answer);
  std::vector<DeezerArtist> artists;
  for (const auto& entry : listOf(body, "data")) {
    // `norm` must already be normalised by the caller, since only the service's side is normalised
    // here.
    if (cover_rules::normArtist(textOf(entry, "name").value_or("")) != norm) continue;
    auto picture = deezerPicture(entry, "picture_xl", "picture_big");
    if (!picture || !picture->starts_with("http") ||
        picture->find("/artist//") != std::string::npos)
      continue;
    // The id may be absent; such an artist still counts as a candidate, but its albums cannot be
    // asked for.
    artists.push_back({idOf(entry, "id"), std::move(*picture), numberOf(entry, "nb_fan")});
  }
  return artists;
}

int matchingAlbums(const FetchedAnswer& answer, const std::set<std::string>& albums) {
  const auto body = parseJson(answer);
  int count = 0;
  // Counts entries, not distinct titles, so two editions with the same normalised title add 2.
  for (const auto& album : listOf(body, "data"))
    if (albums.contains(cover_rules::norm(textOf(album, "title").value_or("")))) ++count;
  return count;
}

std::optional<std::string> musicBrainzArtist(const FetchedAnswer& answer, const std::string& norm) {
  const auto body = parseJson(answer);
  // Score and name must both fit: an artist scored 100 under another name is passed over.
  for (const auto& artist : listOf(body, "artists"))
    if (scoreOf(artist) >= kLeastArtistScore &&
        cover_rules::normArtist(textOf(artist, "name").value_or("")) == norm)
      return textOf(artist, "id");
  return std::nullopt;
}

// The last Wikidata link counts; its address ends in the entity.
std::optional<std::string> wikidataEntity(const FetchedAnswer& answer) {
  const auto body = parseJson(answer);
  std::optional<std::string> entity;
  for (const auto& relation : listOf(body, "relations")) {
    if (textOf(relation, "type") != "wikidata") continue;
    // "wiki/Q42" gives "Q42". Without a "/" the search returns npos, and npos + 1 wraps to 0, so
    // the whole text is kept.
    if (auto resource = textOf(objectOf(relation, "url"), "resource"))
      entity = resource->substr(resource->rfind('/') + 1);
  }
  // The entity ends up in a request address and as a JSON key, so nothing but "Q" and digits may
  // pass. The size is tested first, which also keeps a lone "Q" out.
  if (!entity || entity->size() < 2 || entity->front() != 'Q' ||
      !std::all_of(entity->begin() + 1, entity->end(), isDigit))
    return std::nullopt;
  return entity;
}

std::optional<std::string> entityImage(const FetchedAnswer& answer, const std::string& entity) {
  const auto body = parseJson(answer);
  // Walks entities, the entity, claims and P18; a step that is absent ends in an empty list,
  // caught before `front()` is called.
  const auto& images =
      listOf(objectOf(objectOf(objectOf(body, "entities"), entity.c_str()), "claims"), "P18");
  if (images.empty()) return std::nullopt;
  // The file name is returned as it stands, so a caller must encode it before putting it in an
  // address.
  return filled(textOf(objectOf(objectOf(images.front(), "mainsnak"), "datavalue"), "value"));
}

std::shared_ptr<const OnlineInfo> songInfo(const FetchedAnswer& answer, const std::string& album) {
  const auto body = parseJson(answer);
  const auto& recordings = listOf(body, "recordings");
  // Only the first recording is looked at; if it scores too low, later ones are not tried.
  if (recordings.empty() || scoreOf(recordings.front()) < kLeastRecordingScore) return nullptr;
  const json& recording = recordings.front();
  OnlineInfo info;
  if (const json* release = chosenRelease(recording, album)) {
    info.album = textOf(*release, "title");
    info.releaseId = textOf(*release, "id");
    info.releaseGroupId = textOf(objectOf(*release, "release-group"), "id");
    info.date = filled(textOf(*release, "date"));
  }
  // The chosen release's own date takes precedence; the recording's first release date fills in
  // when that is missing or empty.
  if (!info.date) info.date = filled(textOf(recording, "first-release-date"));
  for (const auto& tag : listOf(recording, "tags")) {
    // Empty names do not use up a place: "", "rock", "pop", "80s" gives "rock" and "pop".
    if (info.tags.size() >= kMostTags) break;
    if (auto name = filled(textOf(tag, "name"))) info.tags.push_back(std::move(*name));
  }
  return std::make_shared<const OnlineInfo>(std::move(info));
}

// The first run of digits, "x", digits and "bb"; a run of digits that does not start one
// cannot hold one either, so the search goes on after it.
std::string largerArtwork(std::string_view url) {
  // For "a/1200x1200bb.jpg" the run starts at 2, "x" is at 6 and "bb" at 11, which gives
  // "a/600x600bb.jpg". An address without such a size comes back unchanged.
  for (std::size_t start = 0; start < url.size(); ++start) {
    if (!isDigit(url[start])) continue;
    std::size_t end = start;
    while (end < url.size() && isDigit(url[end])) ++end;
    if (end < url.size() && url[end] == 'x') {
      std::size_t height = end + 1;
      while (height < url.size() && isDigit(url[height])) ++height;
      // At least one digit must follow the "x"; "100xbb" is no size.
      if (height > end + 1 && url.substr(height).starts_with("bb"))
        return std::string(url.substr(0, start)) + "600x600bb" +
               std::string(url.substr(height + 2));
    }
    // The loop's own step then skips the character that ended the run. In "12x34x56bb" the run
    // "12" fails and the search still finds "34x56bb".
    start = end;
  }
  return std::string(url);
}

}  // namespace hv::answers
