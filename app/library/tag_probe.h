// The built-in tag prober: song details read straight from the first bytes of an MP3 (ID3v2
// tag, MPEG playing time) or FLAC file (stream information, Vorbis comments, picture), and
// from the ID3v1 tag in the last 128 bytes of a file.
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
  /// `durationMs` is what the tag claims (TLEN), taken because the audio in the bytes gave no
  /// length: a caller that can read the audio should time it and prefer that.
  bool durationFromTag = false;
  /// The image data of the first embedded picture.
  std::optional<PictureBytes> picture;
  /// The ID3 tag or a FLAC metadata block runs past the end of the given bytes: a caller
  /// reading over a network can fetch more and probe again.
  bool incomplete = false;
};

/// Probes `bytes`, the start of a file (any length, possibly cut short); `totalSize` is the
/// size of the file up to the end of its audio when known and lets an MP3 without a VBR
/// header be timed from its bit rate. FLAC data (also after ID3v2 tags) always gives tags;
/// other data gives tags when it starts with an ID3v2 tag or an MPEG Layer III frame with a
/// playing time is found, none otherwise. Several ID3v2 tags back to back are all read, the
/// first one's values winning. Never throws; pure, so any thread may call it. `picture` may
/// point into `bytes`.
std::optional<ProbedTags> probeTags(ByteView bytes,
                                    std::optional<std::uint64_t> totalSize = std::nullopt) noexcept;

/// The bytes of an ID3v1 tag, the last ones of a file.
inline constexpr std::size_t kId3v1Size = 128;

/// The bytes of the ID3v1 tag that `tail`, the last bytes of a file, ends with: 128, or 0
/// when there is none.
std::size_t id3v1TagSize(ByteView tail) noexcept;

/// True when the end of the file is worth reading for an ID3v1 tag: the start gave nothing,
/// or no title, artist or album.
bool wantsEndTag(const std::optional<ProbedTags>& tags) noexcept;

/// `probeTags` of `head`, the start of a file of `totalSize` bytes, completed from the ID3v1
/// tag that `tail`, the file's last bytes, ends with: its values fill only what the start
/// left empty, and the audio is timed without it. With no ID3v1 tag in `tail` (fewer than
/// 128 bytes, or no "TAG" where it starts), the same as `probeTags(head, totalSize)`. Never
/// throws.
std::optional<ProbedTags> probeWithEndTag(ByteView head, ByteView tail,
                                          std::optional<std::uint64_t> totalSize) noexcept;

/// The bytes the ID3v2 tags at the start of `bytes` take, headers and footers included: the
/// first tag, and every further tag that follows it directly as far as `bytes` shows its
/// header. 0 when `bytes` does not start with an ID3v2 header (10 bytes beginning "ID3").
std::size_t id3TagSize(ByteView bytes) noexcept;

/// The playing time in milliseconds from the first MPEG Layer III frame at or within 8192
/// bytes after `start` whose next frame header lies where its length says it ends (so that
/// look-alike bytes are not taken for audio): from its Xing/Info or VBRI frame count or,
/// failing that, from its bit rate and `totalSize` (the size of the file that `bytes`
/// starts). None when no frame is found or nothing gives a time.
std::optional<std::int64_t> mp3Duration(ByteView bytes, std::size_t start,
                                        std::optional<std::uint64_t> totalSize) noexcept;

}  // namespace hv
