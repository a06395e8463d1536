// Builders of small ID3v2, MPEG and FLAC byte images for the tag prober's tests, benchmark
// and fuzz seeds. They write what the formats say, and no more checks than that: a test can
// make any field wrong by editing the bytes afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace hv::tag_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes& operator+=(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
  return out;
}
inline Bytes operator+(Bytes first, const Bytes& second) {
  return first += second;
}

inline Bytes bigEndian(std::uint64_t value, int width) {
  Bytes out;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  return out;
}
inline Bytes littleEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}
inline Bytes synchsafe(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 21 & 0x7F),
          static_cast<std::uint8_t>(value >> 14 & 0x7F),
          static_cast<std::uint8_t>(value >> 7 & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

// --- ID3v2 ---

/// A text frame body: the encoding byte, then `text` as given (already encoded).
inline Bytes textBody(std::uint8_t encoding, const Bytes& text) {
  return Bytes{encoding} + text;
}
inline Bytes latin1Body(std::string_view text) {
  return textBody(0, bytesOf(text));
}

/// A frame of `version` (2, 3 or 4); `formatFlags` is the second flags byte (version 4).
inline Bytes id3Frame(int version, std::string_view id, const Bytes& body,
                      std::uint8_t formatFlags = 0) {
  Bytes out = bytesOf(id);
  const auto size = static_cast<std::uint32_t>(body.size());
  if (version == 2) return out + bigEndian(size, 3) + body;
  out += version == 4 ? synchsafe(size) : bigEndian(size, 4);
  out += Bytes{0, formatFlags};
  return out + body;
}

/// A tag: header, `content` (frames, extended header…), then `padding` zero bytes.
inline Bytes id3Tag(int version, const Bytes& content, std::uint8_t flags = 0,
                    std::size_t padding = 0) {
  Bytes out = bytesOf("ID3");
  out += Bytes{static_cast<std::uint8_t>(version), 0, flags};
  out += synchsafe(static_cast<std::uint32_t>(content.size() + padding));
  out += content;
  out.resize(out.size() + padding, 0);
  return out;
}

/// An APIC body (versions 3 and 4) with a Latin-1 MIME type and description.
inline Bytes apicBody(const Bytes& image, std::string_view mime = "image/jpeg",
                      std::string_view description = "") {
  return Bytes{0} + bytesOf(mime) + Bytes{0, 3} + bytesOf(description) + Bytes{0} + image;
}

// --- MPEG audio ---

/// A 4-byte MPEG-1 Layer III header at 44.1 kHz, `kbitRateIndex` 1 to 14 (9 = 128 kbit/s).
inline Bytes mpeg1Header(int kbitRateIndex = 9, bool mono = false) {
  return {0xFF, 0xFB, static_cast<std::uint8_t>(kbitRateIndex << 4),
          static_cast<std::uint8_t>(mono ? 0xC0 : 0x00)};
}

/// One MPEG-1 Layer III stereo frame at 128 kbit/s and 44.1 kHz (417 bytes) holding a Xing
/// or "Info" header with `flags` and `frames` after the 32 bytes of side information.
inline Bytes xingFrame(std::uint32_t frames, std::uint32_t flags = 1,
                       std::string_view marker = "Xing") {
  Bytes out =
      mpeg1Header() + Bytes(32, 0) + bytesOf(marker) + bigEndian(flags, 4) + bigEndian(frames, 4);
  out.resize(417, 0);
  return out;
}

/// Plain MPEG-1 Layer III frames at 44.1 kHz: header and silence, each as long as its bit
/// rate makes it (417 bytes at 128 kbit/s, the default; 1044 at 320 kbit/s, index 14).
inline Bytes audioFrames(int count, int kbitRateIndex = 9) {
  static constexpr int kKbitRates[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                       112, 128, 160, 192, 224, 256, 320};
  Bytes frame = mpeg1Header(kbitRateIndex);
  frame.resize(static_cast<std::size_t>(144'000 * kKbitRates[kbitRateIndex] / 44'100), 0);
  Bytes out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

/// The ID3v1.1 tag of the last 128 bytes of a file: texts cut or padded with NULs.
inline Bytes id3v1Tag(std::string_view title, std::string_view artist, std::string_view album,
                      std::string_view year, std::uint8_t track, std::uint8_t genre) {
  const auto field = [](std::string_view text, std::size_t width) {
    Bytes out = bytesOf(text.substr(0, width));
    out.resize(width, 0);
    return out;
  };
  return bytesOf("TAG") + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
         field("", 28) + Bytes{0, track, genre};
}

// --- FLAC ---

inline Bytes flacBlock(std::uint8_t type, const Bytes& body, bool last = false) {
  return Bytes{static_cast<std::uint8_t>(type | (last ? 0x80 : 0))} + bigEndian(body.size(), 3) +
         body;
}

/// A stream-information block body: 4096-sample blocks, stereo, 16 bits.
inline Bytes streamInfoBody(std::uint32_t sampleRate, std::uint64_t totalSamples) {
  Bytes out = bigEndian(4096, 2) + bigEndian(4096, 2) + bigEndian(0, 3) + bigEndian(0, 3);
  // 20 bits of rate, 3 of channels − 1, 5 of bits per sample − 1, 36 of samples.
  const std::uint64_t packed = std::uint64_t{sampleRate} << 44 | std::uint64_t{1} << 41 |
                               std::uint64_t{15} << 36 | (totalSamples & 0xFFFFFFFFFull);
  out += bigEndian(packed, 8);
  out.resize(34, 0);  // MD5 signature
  return out;
}

inline Bytes vorbisCommentBody(std::initializer_list<std::string_view> comments,
                               std::string_view vendor = "test") {
  Bytes out = littleEndian32(static_cast<std::uint32_t>(vendor.size())) + bytesOf(vendor) +
              littleEndian32(static_cast<std::uint32_t>(comments.size()));
  for (const auto comment : comments)
    out += littleEndian32(static_cast<std::uint32_t>(comment.size())) + bytesOf(comment);
  return out;
}

inline Bytes flacPictureBody(const Bytes& image, std::string_view mime = "image/png") {
  return bigEndian(3, 4) + bigEndian(mime.size(), 4) + bytesOf(mime) + bigEndian(0, 4) +
         bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(24, 4) + bigEndian(0, 4) +
         bigEndian(image.size(), 4) + image;
}

inline Bytes flacFile(const Bytes& blocks) {
  return bytesOf("fLaC") + blocks;
}

}  // namespace hv::tag_bytes
