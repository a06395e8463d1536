// A synthetic music library for benchmarks: small tagged files in an artist/album tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hv::bench {

enum class SongFormat { kId3v23, kId3v24, kFlac, kUntagged };

/// One song of a planned library: what its tags (or, untagged, its name) say.
struct PlannedSong {
  std::string relativePath{};  ///< "Artist/Album/NN Title.mp3"
  std::string title{}, artist{}, album{}, genre{};
  int number = 0, albumSize = 0, year = 0, seconds = 0;
  SongFormat format = SongFormat::kId3v24;
  std::uint64_t layoutSeed = 0;  ///< the file's own choices: padding, frames, number form
};

/// `count` songs in albums of 7 to 13 by artists of 3 to 7 albums, the same for the same
/// `seed`: mostly MP3 with ID3v2.3 or v2.4 (one version an album), about one album in eight
/// FLAC, and about one MP3 in 25 untagged, named "NN - Artist - Title.mp3".
std::vector<PlannedSong> planLibrary(std::size_t count, std::uint64_t seed);

/// What `makeLibrary` wrote.
struct MadeLibrary {
  std::size_t files = 0;
  std::size_t bytes = 0;
  std::size_t flacFiles = 0;
  std::size_t taglessFiles = 0;
};

/// Writes the songs of `planLibrary(count, seed)` under `folder`, the same bytes for the same
/// seed: an MP3 is its ID3v2 tag (title, artist, album, genre, track, year; Latin-1, or
/// UTF-16 in v2.3 and UTF-8 in v2.4 for other texts) with padding, a Xing frame giving the
/// song's length and a few silent MPEG frames; a FLAC is its stream information, Vorbis
/// comments, padding and a little audio. Every file is a few kilobytes. Throws
/// std::runtime_error when a folder or file cannot be written.
MadeLibrary makeLibrary(std::size_t count, const std::filesystem::path& folder, std::uint64_t seed);

}  // namespace hv::bench
