// The pure rules of the metadata lookup: the cache file names, the matching of names the
// services give back, and the texts of queries and addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/library/track.h"

namespace hv::cover_rules {

/// `_hash`: 32-bit FNV-1a of the UTF-8 bytes, eight lower-case hexadecimal digits.
std::string hash(std::string_view text);

/// `_norm`: lower case, then only a–z and 0–9 kept.
std::string norm(std::string_view text);
/// `_sameArtist`: both normalised names non-empty, and equal or one containing the other.
bool sameArtist(std::string_view a, std::string_view b);
/// `_sameAlbum`: bracketed parts removed, both normalised names non-empty, and equal or one
/// starting with the other.
bool sameAlbum(std::string_view a, std::string_view b);
/// `_hasRealAlbum`: tagged, or the album is not empty and is not the folder's own name.
bool hasRealAlbum(const Track& track);
/// `_luceneSafe`: Lucene's special characters made spaces, white space collapsed, trimmed.
std::string luceneSafe(std::string_view text);

/// `normArtist`: lower case, trimmed, a leading "the " removed, then only Unicode
/// letters and digits kept.
std::string normArtist(std::string_view name);
/// `_isRealArtist`: a name that stands for one artist (not empty, "Unknown Artist" or
/// "Various Artists").
bool isRealArtist(std::string_view name);

/// Percent-encodes everything but the unreserved characters (A–Z a–z 0–9 - . _ ~).
std::string percentEncode(std::string_view text);
/// Decodes %XX sequences; none when one is malformed or the result is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
/// `base` + `path` + "?" + the parameters, each key and value percent-encoded.
std::string withQuery(std::string_view base, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace hv::cover_rules
