#include "app/computer/track_record.h"

#include <optional>
#include <string>

#include "app/computer/protocol/song_record.h"
#include "app/library/pc_track_ref.h"

namespace hv {
namespace {

using nlohmann::json;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  // For " \tAbba \n" the first kept index is 2 and the last 5, so 5 - 2 + 1 = 4 characters remain.
  // The check above ensures that a last one exists.
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

Track trackFromRecord(const json& record, std::size_t place, std::string_view computerId,
                      std::string_view computerName) {
  link::SongRecord song;
  try {
    song = link::readSongRecord(record);
  } catch (const link::MalformedSongRecord& failure) {
    // `place` counts from 0, so place 0 is reported as "Song 1".
    throw TrackFormatError("Song " + std::to_string(place + 1) + " of " +
                           std::string(computerName) + "’s list can’t be read: " + failure.what() +
                           ".");
  }
  // Text of nothing but whitespace counts as blank too.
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
  // A year of 0 or below is left unset.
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
