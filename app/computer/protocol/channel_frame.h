// The frames a computer answers requests with over the data channel: a four-byte request id
// (big-endian), a byte of flags, then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/async/byte_stream.h"

namespace hv::link {

/// The id a request carries and its answer frames repeat: whatever fits the frame's four
/// bytes.
using RequestId = std::uint32_t;

/// Frame flags: the last frame of an answer, and an error (the payload is its message).
inline constexpr std::uint8_t kLastFrame = 1;
inline constexpr std::uint8_t kErrorFrame = 2;
inline constexpr std::size_t kFrameHeader = 5;
/// The most payload a frame carries, so the whole message stays under the channel's limit.
inline constexpr std::size_t kMostFramePayload = 65'535 - kFrameHeader;

/// One frame as received; `payload` points into the message it was read from.
struct FrameView {
  RequestId id = 0;
  std::uint8_t flags = 0;
  const std::uint8_t* payload = nullptr;
  std::size_t size = 0;

  bool isLast() const { return flags & kLastFrame; }
  bool isError() const { return flags & kErrorFrame; }
  Bytes payloadBytes() const { return Bytes(payload, payload + size); }
};

/// One answer frame of `size` bytes at `payload`.
Bytes encodeFrame(RequestId id, std::uint8_t flags, const std::uint8_t* payload, std::size_t size);
/// The last frame of an answer that failed, carrying `message`.
Bytes errorFrame(RequestId id, std::string_view message);
/// The frame `message` holds; none when it is shorter than the header. Flags this side does
/// not know are kept, for the reader to ignore.
std::optional<FrameView> decodeFrame(const Bytes& message) noexcept;
/// A view into a message about to go would point nowhere.
std::optional<FrameView> decodeFrame(Bytes&& message) = delete;

}  // namespace hv::link
