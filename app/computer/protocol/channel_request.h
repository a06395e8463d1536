// The requests an app sends over the data channel: written by the app, read by the
// computer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app/computer/protocol/channel_frame.h"

namespace hv::link {

/// One request an app may make. `id` is the id its answer frames carry (none for a cancel).
struct ChannelRequest {
  enum class Op { hello, library, read, art, artistArt, cancel };
  Op op = Op::hello;
  RequestId id = 0;
  /// "library": the records already received, and how many the app wants at most.
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  /// "read" and "art": the song's identifier; "read": from where, and how many bytes
  /// (0: to the end).
  std::string track{};
  std::int64_t start = 0;
  std::int64_t length = 0;
  /// "artistart": the artist's name.
  std::string artist{};
  /// "cancel": the id of the read to stop.
  RequestId cancel = 0;
};

/// A request with an id that cannot be served as asked; answered with an error frame.
struct RefusedRequest {
  RequestId id = 0;
  std::string message{};
};

/// A message that cannot be answered at all (not a JSON object, no usable id): ignored.
struct IgnoredMessage {};

using ReadRequest = std::variant<IgnoredMessage, RefusedRequest, ChannelRequest>;

/// The most records one library page holds, whatever the app asks for.
inline constexpr std::int64_t kMostRecordsPerPage = 1000;
/// The error of a request this computer does not understand.
inline constexpr const char* kNotUnderstood = "Harmovia Server didn’t understand that request.";

/// The text message of `request`: {"id", "op", then the op's members} in that order, or
/// {"op": "cancel", "cancel"} for a cancel. Raises `nlohmann::json::type_error` when a text
/// member is not UTF-8.
std::string requestText(const ChannelRequest& request);

/// Reads one text message of an app. Never raises.
ReadRequest readRequest(std::string_view text) noexcept;

}  // namespace hv::link
