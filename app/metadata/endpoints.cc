/*
 * Starts from the built-in service addresses and replaces those whose environment variable is set
 * and not empty.
 */
#include "app/metadata/endpoints.h"

#include <cstdlib>

namespace hv {
namespace {

void override(std::string& base, const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return;
  // Trailing slashes are cut, so "a//" becomes "a"; the size check stops at one character and
  // leaves "/" as it is.
  base = value;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
}

}  // namespace

MetadataEndpoints MetadataEndpoints::fromEnvironment() {
  MetadataEndpoints endpoints;
  override(endpoints.musicBrainz, "HARMOVIA_MUSICBRAINZ_URL");
  override(endpoints.coverArtArchive, "HARMOVIA_COVERARTARCHIVE_URL");
  override(endpoints.deezer, "HARMOVIA_DEEZER_URL");
  override(endpoints.itunes, "HARMOVIA_ITUNES_URL");
  override(endpoints.wikidata, "HARMOVIA_WIKIDATA_URL");
  override(endpoints.commons, "HARMOVIA_COMMONS_URL");
  return endpoints;
}

}  // namespace hv
