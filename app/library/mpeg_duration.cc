// Playing time of an MPEG Layer III stream from its first frame.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "app/library/tag_probe_internal.h"

namespace hv {
namespace {

// How far after the tag the first frame is looked for.
constexpr std::size_t kFrameSearchBytes = 8192;

// Values picked by header fields: the sample rate by its two-bit index, the bit rate by its index
// less one. The side information sizes, in bytes, tell where a Xing header would lie.
struct MpegVersion {
  std::array<std::uint32_t, 3> sampleRates;
  std::array<std::uint32_t, 14> kbitRates;  // for bit-rate indexes 1 to 14
  std::uint32_t samplesPerFrame;
  std::uint32_t sideInfoStereo;
  std::uint32_t sideInfoMono;
};

constexpr MpegVersion kMpeg1 = {{44100, 48000, 32000},
                                {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                1152,
                                32,
                                17};
constexpr MpegVersion kMpeg2 = {
    {22050, 24000, 16000}, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, 576, 17, 9};
constexpr MpegVersion kMpeg25 = {{11025, 12000, 8000}, kMpeg2.kbitRates, 576, 17, 9};

// Reads three bytes from `at`, which the caller must have checked. Refusing the reserved version,
// bit-rate indexes 0 and 15 and sample-rate index 3 is what keeps the later table lookups in
// range.
bool isLayer3FrameHeader(hv::ByteView bytes, std::size_t at) {
  const std::uint8_t second = bytes[at + 1];
  const std::uint8_t third = bytes[at + 2];
  return bytes[at] == 0xFF && (second & 0xE0) == 0xE0 && (second >> 3 & 0x03) != 1 &&
         (second >> 1 & 0x03) == 1 && (third >> 4) != 0 && (third >> 4) != 15 &&
         (third >> 2 & 0x03) != 3;
}

const MpegVersion& versionOf(std::uint8_t second) {
  const std::uint8_t bits = second >> 3 & 0x03;
  return bits == 3 ? kMpeg1 : bits == 2 ? kMpeg2 : kMpeg25;
}

// The bytes a Layer III frame takes, from the header at `at`: 144 (MPEG-1) or 72 bytes per
// kbit/s over kHz, plus the padding byte.
std::size_t frameLength(hv::ByteView bytes, std::size_t at) {
  const MpegVersion& version = versionOf(bytes[at + 1]);
  const std::uint32_t sampleRate = version.sampleRates[bytes[at + 2] >> 2 & 0x03];
  const std::uint32_t kbitRate = version.kbitRates[(bytes[at + 2] >> 4) - 1];
  const std::uint32_t perKbit = version.samplesPerFrame / 8;
  return perKbit * 1000 * kbitRate / sampleRate + (bytes[at + 2] >> 1 & 0x01);
}

// A header at `at` is taken for the start of the audio only when the next frame's header,
// of the same version and sample rate, lies where this frame ends: a lone look-alike inside
// a picture or junk does not pass.
bool isConfirmedFrame(hv::ByteView bytes, std::size_t at) {
  if (!isLayer3FrameHeader(bytes, at)) return false;
  const std::size_t next = at + frameLength(bytes, at);
  return probe::fits(bytes.size(), next, 4) && isLayer3FrameHeader(bytes, next) &&
         (bytes[next + 1] & 0x18) == (bytes[at + 1] & 0x18) &&
         (bytes[next + 2] & 0x0C) == (bytes[at + 2] & 0x0C);
}

bool startsWith(hv::ByteView bytes, std::size_t at, std::string_view text) {
  return probe::fits(bytes.size(), at, text.size()) &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t b) { return b == static_cast<std::uint8_t>(c); });
}

}  // namespace

std::optional<std::int64_t> mp3Duration(ByteView bytes, std::size_t start,
                                        std::optional<std::uint64_t> totalSize) noexcept {
  using probe::bigEndian32;
  using probe::fits;
  if (start >= bytes.size()) return std::nullopt;
  const std::size_t limit = start + std::min(kFrameSearchBytes, bytes.size() - start);
  if (limit - start < 4) return std::nullopt;
  // Sync bytes are rare in the junk before the audio: jump from one 0xFF to the next.
  const std::uint8_t* const base = bytes.data();
  const std::uint8_t* const last = base + limit - 4;
  std::size_t frame = start;
  for (;;) {
    const auto* sync = static_cast<const std::uint8_t*>(
        std::memchr(base + frame, 0xFF, static_cast<std::size_t>(last - (base + frame)) + 1));
    if (sync == nullptr) return std::nullopt;
    frame = static_cast<std::size_t>(sync - base);
    if (isConfirmedFrame(bytes, frame)) break;
    if (sync == last) return std::nullopt;
    ++frame;
  }

  const MpegVersion& version = versionOf(bytes[frame + 1]);
  const std::uint32_t sampleRate = version.sampleRates[bytes[frame + 2] >> 2 & 0x03];
  const std::uint32_t kbitRate = version.kbitRates[(bytes[frame + 2] >> 4) - 1];
  const bool mono = (bytes[frame + 3] >> 6) == 3;
  const auto fromFrameCount = [&](std::uint32_t frames) {
    return std::int64_t{frames} * version.samplesPerFrame * 1000 / sampleRate;
  };

  const std::size_t xing = frame + 4 + (mono ? version.sideInfoMono : version.sideInfoStereo);
  if (fits(bytes.size(), xing, 12) &&
      (startsWith(bytes, xing, "Xing") || startsWith(bytes, xing, "Info")) &&
      (bigEndian32(bytes, xing + 4) & 1) && bigEndian32(bytes, xing + 8) > 0)
    return fromFrameCount(bigEndian32(bytes, xing + 8));

  if (fits(bytes.size(), frame, 54) && startsWith(bytes, frame + 36, "VBRI") &&
      bigEndian32(bytes, frame + 50) > 0)
    return fromFrameCount(bigEndian32(bytes, frame + 50));

  if (totalSize && *totalSize > frame) {
    // Bytes × 8000 ÷ bits per second, worked out as bytes × 8 ÷ kbit/s in two steps: the
    // same value, without the overflow an absurd total size would cause.
    const std::uint64_t audioBytes = *totalSize - frame;
    const std::uint64_t ms = audioBytes / kbitRate * 8 + audioBytes % kbitRate * 8 / kbitRate;
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
  }
  return std::nullopt;
}

}  // namespace hv
