/*
 * Builds the path of a computer's song from its parts and takes such a path apart again; folders
 * are written into the path, but parsing skips them.
 */
#include "app/library/pc_track_ref.h"

#include <glib.h>

#include <memory>

namespace hv {
namespace {

// What a URL component keeps as it is, beyond letters, digits and "-._~".
constexpr const char* kComponentKeeps = "!*'()";

std::string encodedSegment(const std::string& segment) {
  // GLib allocates the result, hence g_free; FALSE has non-ASCII bytes percent-encoded too.
  const std::unique_ptr<char, decltype(&g_free)> encoded(
      g_uri_escape_string(segment.c_str(), kComponentKeeps, FALSE), &g_free);
  return encoded.get();
}

}  // namespace

std::optional<PcTrackRef> PcTrackRef::parse(std::string_view path) {
  if (!isPcPath(path)) return std::nullopt;
  const std::string_view rest = path.substr(kScheme.size());
  const auto slash = rest.find('/');
  // A bare source name, with no slash after the computer, is no song.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view last = rest.substr(rest.rfind('/') + 1);
  const auto dot = last.rfind('.');
  PcTrackRef ref{std::string(rest.substr(0, slash)), std::string(last), {}};
  // The last dot splits: "a.b.flac" gives "a.b" and ".flac", while ".flac" alone stays whole as
  // the identifier.
  if (dot != std::string_view::npos && dot >= 1) {
    ref.trackId = std::string(last.substr(0, dot));
    ref.extension = std::string(last.substr(dot));
  }
  return ref;
}

std::string PcTrackRef::pathFor(std::string_view computerId, std::string_view folder,
                                std::string_view trackId, std::string_view extension) {
  std::string path = sourceFor(computerId) + "/";
  std::string_view rest = folder;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string segment(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty segments are dropped, so "/Rock//Live/" becomes "Rock/Live/".
    if (segment.empty()) continue;
    path += encodedSegment(segment);
    path += '/';
  }
  // Added unencoded, as parse decodes nothing; a slash in here would make parse return only the
  // part after it.
  path += trackId;
  path += extension;
  return path;
}

std::string PcTrackRef::sourceFor(std::string_view computerId) {
  return std::string(kScheme) + std::string(computerId);
}

}  // namespace hv
