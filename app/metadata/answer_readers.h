// What the public music services say in their answers: the one thing the lookup needs from
// each kind of answer, read from the JSON body as it came over the network.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/metadata/online_info.h"
#include "app/metadata/request_queue.h"

namespace hv::answers {

// Every reader raises a JSON exception when the body does not parse (a syntax error, or a
// number beyond what a double holds), and reads any JSON that does: fields that are
// missing or of another type count as absent.

/// A release's MusicBrainz identifier and that of its release group, each when known.
using ReleaseIds = std::pair<std::optional<std::string>, std::optional<std::string>>;

/// MusicBrainz release search: the first release scored 80 or more; none without one.
std::optional<ReleaseIds> bestRelease(const FetchedAnswer& answer);

/// What a cover search looks for: an album of the artist, or (without a real album) a
/// song of the artist.
struct CoverQuery {
  std::string artist;
  std::string album;
  bool byAlbum = true;
};

/// Deezer album or track search: the largest cover of the first album that matches.
std::optional<std::string> deezerCover(const FetchedAnswer& answer, const CoverQuery& query);
/// iTunes search: the first matching artwork address, asked for at 600 × 600.
std::optional<std::string> itunesCover(const FetchedAnswer& answer, const CoverQuery& query);

/// An artist of the wanted name in Deezer's artist search, with a picture of its own.
struct DeezerArtist {
  std::optional<std::string> id;
  std::string picture;
  double fans = 0;
};
/// Deezer artist search: the artists whose normalised name is `norm`, in Deezer's order.
std::vector<DeezerArtist> deezerArtists(const FetchedAnswer& answer, const std::string& norm);
/// Deezer's albums of an artist: how many of them have a normalised title in `albums`.
int matchingAlbums(const FetchedAnswer& answer, const std::set<std::string>& albums);

/// MusicBrainz artist search: the identifier of the first artist scored 90 or more whose
/// normalised name is `norm`.
std::optional<std::string> musicBrainzArtist(const FetchedAnswer& answer, const std::string& norm);
/// MusicBrainz artist with its links: the Wikidata entity it links to ("Q" and digits).
std::optional<std::string> wikidataEntity(const FetchedAnswer& answer);
/// Wikidata entity data: the file name of the entity's image on Wikimedia Commons.
std::optional<std::string> entityImage(const FetchedAnswer& answer, const std::string& entity);

/// MusicBrainz recording search: the details of the best recording, taken from its release
/// named like `album` (else its first); none when it scores below 70.
std::shared_ptr<const OnlineInfo> songInfo(const FetchedAnswer& answer, const std::string& album);

/// An iTunes artwork address with its size ("100x100bb") made 600 × 600.
std::string largerArtwork(std::string_view url);

}  // namespace hv::answers
