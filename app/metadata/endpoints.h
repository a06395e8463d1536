// Where the metadata lookup finds the public music services, and how it introduces itself.
#pragma once

#include <string>

namespace hv {

/// The user agent of every request of the metadata lookup: the services ask for a contact.
inline constexpr const char* kMetadataUserAgent = "Harmovia/1.0 ( https://harmovia.org/contact )";

/// The base URLs of the public services, without a trailing "/". Each has a built-in default
/// and an environment variable that replaces it when set and not empty (for tests).
struct MetadataEndpoints {
  /// The MusicBrainz web service ("/ws/2/…"); HARMOVIA_MUSICBRAINZ_URL.
  std::string musicBrainz = "https://musicbrainz.org";
  /// The Cover Art Archive ("/release/…", "/release-group/…"); HARMOVIA_COVERARTARCHIVE_URL.
  std::string coverArtArchive = "https://coverartarchive.org";
  /// The Deezer API ("/search/album", "/search", "/search/artist"); HARMOVIA_DEEZER_URL.
  std::string deezer = "https://api.deezer.com";
  /// The iTunes search service ("/search"); HARMOVIA_ITUNES_URL.
  std::string itunes = "https://itunes.apple.com";
  /// Wikidata ("/wiki/Special:EntityData/…"); HARMOVIA_WIKIDATA_URL.
  std::string wikidata = "https://www.wikidata.org";
  /// Wikimedia Commons ("/wiki/Special:FilePath/…"); HARMOVIA_COMMONS_URL.
  std::string commons = "https://commons.wikimedia.org";

  /// The defaults with every variable that is set applied.
  static MetadataEndpoints fromEnvironment();
};

}  // namespace hv
