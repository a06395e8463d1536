/*
 * Turns a record of a computer's song list into a library track whose path leads back to that
 * computer and song. `trackFromRecord` builds the path with `pathFor`, and `parse` later takes the
 * computer, identifier and extension out of it again, passing over the folders. The two must agree
 * on the layout: the computer comes first and the file name last, with slashes between.
 */
#include "app/computer/pc_track_ref.h"

#include <glib.h>

#include "app/computer/protocol/song_record.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv {
namespace {

using nlohmann::json;

// What a URL component keeps as it is, beyond letters, digits and "-._~".
constexpr const char* kComponentKeeps = "!*'()";

// Strips ASCII whitespace at both ends; a text of nothing else comes back empty, which makes
// `trackFromRecord` use its placeholder name.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

std::optional<PcTrackRef> PcTrackRef::parse(std::string_view path) {
  if (!path.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = path.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view last = rest.substr(rest.rfind('/') + 1);
  const auto dot = last.rfind('.');
  PcTrackRef ref{std::string(rest.substr(0, slash)), std::string(last), {}};
  // A dot in first place starts no extension: ".flac" is all identifier, while "a.b.flac" splits
  // at its last dot into "a.b" and ".flac".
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
    // Empty segments vanish, so "Rock//Live/" becomes "Rock/Live/", and an empty folder puts the
    // identifier right after the computer.
    if (segment.empty()) continue;
    const platform::GCharPtr encoded(g_uri_escape_string(segment.c_str(), kComponentKeeps, FALSE));
    path += encoded.get();
    path += '/';
  }
  // Not encoded, because `parse` decodes nothing and would return an altered identifier.
  path += trackId;
  path += extension;
  return path;
}

std::string PcTrackRef::sourceFor(std::string_view computerId) {
  return std::string(kScheme) + std::string(computerId);
}

Track trackFromRecord(const json& record, std::size_t place, std::string_view computerId,
                      std::string_view computerName) {
  link::SongRecord song;
  try {
    song = link::readSongRecord(record);
  } catch (const link::MalformedSongRecord& failure) {
    // `place` counts from zero and the message from one: place 0 reads "Song 1".
    throw TrackFormatError("Song " + std::to_string(place + 1) + " of " +
                           std::string(computerName) + "’s list can’t be read: " + failure.what() +
                           ".");
  }
  const auto named = [](const std::string& text, const char* otherwise) {
    std::string value = trimmed(text);
    return value.empty() ? std::string(otherwise) : value;
  };
  Track::Fields fields;
  fields.path = PcTrackRef::pathFor(computerId, song.folder, song.id, song.extension);
  fields.title = named(song.title, "Unknown");
  fields.artist = named(song.artist, "Unknown Artist");
  fields.album = named(song.album, "Unknown Album");
  fields.genre = named(song.genre, "Unknown Genre");
  fields.trackNumber = song.trackNumber;
  fields.discNumber = song.discNumber;
  // A year of zero or less is left unset.
  if (song.year && *song.year >= 1) fields.year = song.year;
  fields.durationMs = song.durationMs;
  fields.sizeBytes = song.sizeBytes;
  fields.tagged = song.tagged;
  fields.source = PcTrackRef::sourceFor(computerId);
  fields.probed = true;
  if (song.loudness) {
    fields.loudnessLufs = float(song.loudness->integratedLufs);
    fields.loudnessPeak = float(song.loudness->peak);
  }
  return Track(std::move(fields));
}

}  // namespace hv
