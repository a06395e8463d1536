// The requests an app sends over the data channel, read from their JSON text, and the
// frames that answer them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app/async/byte_stream.h"

namespace hv::companion {

/// One request an app may make. `id` is the id its answer frames carry (none for a cancel).
struct ChannelRequest {
  enum class Op { hello, library, read, art, artistArt, cancel };
  Op op = Op::hello;
  std::uint32_t id = 0;
  /// "library": the records already received, and how many the app wants at most.
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  /// "read" and "art": the song's identifier; "read": from where, and how many bytes
  /// (0: to the end).
  std::string track;
  std::int64_t start = 0;
  std::int64_t length = 0;
  /// "artistart": the artist's name.
  std::string artist;
  /// "cancel": the id of the read to stop.
  std::uint32_t cancel = 0;
};

/// A request with an id that cannot be served as asked; answered with an error frame.
struct RefusedRequest {
  std::uint32_t id = 0;
  std::string message;
};

/// A message that cannot be answered at all (not a JSON object, no usable id): ignored.
struct IgnoredMessage {};

using ReadRequest = std::variant<IgnoredMessage, RefusedRequest, ChannelRequest>;

/// The most records one library page holds, whatever the app asks for.
inline constexpr std::int64_t kMostRecordsPerPage = 1000;
/// The error of a request this computer does not understand.
inline constexpr const char* kNotUnderstood = "Harmovia Server didn’t understand that request.";

/// Reads one text message of an app. Never raises.
ReadRequest readRequest(std::string_view text) noexcept;

/// Frame flags: the last frame of an answer, and an error (the payload is its message).
inline constexpr std::uint8_t kLastFrame = 1;
inline constexpr std::uint8_t kErrorFrame = 2;
inline constexpr std::size_t kFrameHeader = 5;
/// The most payload a frame carries, so the whole message stays under the channel's limit.
inline constexpr std::size_t kMostFramePayload = 65'535 - kFrameHeader;

/// One answer frame: the id (big-endian), the flags, then the payload.
Bytes answerFrame(std::uint32_t id, std::uint8_t flags, const std::uint8_t* payload,
                  std::size_t size);
/// An error frame carrying `message`.
Bytes errorFrame(std::uint32_t id, std::string_view message);

}  // namespace hv::companion
