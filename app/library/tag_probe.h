// The built-in tag prober: song details read straight from the first bytes of an MP3 (ID3v2
// tag, MPEG playing time) or FLAC file (stream information, Vorbis comments, picture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hv {

using ByteView = std::span<const std::uint8_t>;

/// The bytes of an embedded picture. Usually a view into the buffer that was probed, valid
/// only while the caller keeps that buffer; when the bytes had to be rebuilt (an
/// unsynchronised ID3 tag) or were handed over whole, they live in storage that this object
/// and its copies share, so they stay valid as long as any copy does.
class PictureBytes {
 public:
  /// A view into bytes the caller keeps alive.
  explicit PictureBytes(ByteView borrowed) noexcept : _view(borrowed) {}
  /// Takes the bytes over.
  explicit PictureBytes(std::vector<std::uint8_t> owned);
  /// A part of `storage`, which `part` must lie in.
  PictureBytes(std::shared_ptr<const std::vector<std::uint8_t>> storage, ByteView part) noexcept
      : _storage(std::move(storage)), _view(part) {}

  ByteView bytes() const noexcept { return _view; }
  std::size_t size() const noexcept { return _view.size(); }
  /// True when the bytes live in shared storage rather than in the probed buffer.
  bool ownsBytes() const noexcept { return _storage != nullptr; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> _storage;
  ByteView _view;
};

/// What the tag prober found; every field starts empty.
struct ProbedTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> albumArtist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  int trackNumber = 0;          ///< 0 = none
  int discNumber = 0;           ///< 0 = none
  std::optional<int> year;      ///< always from 1001 to 2999
  std::int64_t durationMs = 0;  ///< 0 = none
  /// The image data of the first embedded picture.
  std::optional<PictureBytes> picture;
  /// The ID3 tag or a FLAC metadata block runs past the end of the given bytes: a caller
  /// reading over a network can fetch more and probe again.
  bool incomplete = false;
};

/// Probes `bytes`, the start of a file (any length, possibly cut short); `totalSize` is the
/// whole file's size when known and lets an MP3 without a VBR header be timed from its bit
/// rate. FLAC data always gives tags; other data gives tags when it starts with an ID3v2 tag
/// or an MPEG Layer III frame with a playing time is found, none otherwise. Never throws;
/// pure, so any thread may call it. `picture` may point into `bytes`.
std::optional<ProbedTags> probeTags(ByteView bytes,
                                    std::optional<std::uint64_t> totalSize = std::nullopt) noexcept;

/// The bytes the ID3v2 tag at the start of `bytes` takes, header and footer included, or 0
/// when `bytes` does not start with an ID3v2 header (10 bytes beginning "ID3").
std::size_t id3TagSize(ByteView bytes) noexcept;

/// The playing time in milliseconds from the first MPEG Layer III frame at or within 8192
/// bytes after `start`: from its Xing/Info or VBRI frame count or, failing that, from its
/// bit rate and `totalSize` (the size of the file that `bytes` starts). None when no frame is
/// found or nothing gives a time.
std::optional<std::int64_t> mp3Duration(ByteView bytes, std::size_t start,
                                        std::optional<std::uint64_t> totalSize) noexcept;

}  // namespace hv
