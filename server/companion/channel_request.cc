/*
 * Turns an app's JSON text into one of three outcomes and builds the binary frames that answer it.
 * `readRequest` parses, then `readObject` checks the fields: a message with no usable id is
 * ignored, since no frame could name it, and one with an id but wrong fields is refused under that
 * id. The small field readers return nothing for a bad value, which keeps a missing optional
 * number apart from an invalid one.
 */
#include "server/companion/channel_request.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace hv::companion {
namespace {

using nlohmann::json;

// A request id or a read's id: a whole number that fits the frame's four bytes.
std::optional<std::uint32_t> frameId(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_number_integer()) return std::nullopt;
  // The parser stores numbers from 0 up as unsigned and negative ones as signed, so each kind is
  // checked in its own type: 4294967296 fails here, -1 below.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  const auto value = member->get<std::int64_t>();
  if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A count or an offset: a whole number from 0, `fallback` when missing; none when it is
// anything else.
std::optional<std::int64_t> count(const json& object, const char* name, std::int64_t fallback) {
  const auto member = object.find(name);
  if (member == object.end()) return fallback;
  if (!member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    // Larger values would turn negative in the cast.
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  const auto value = member->get<std::int64_t>();
  return value < 0 ? std::nullopt : std::optional(value);
}

std::optional<std::string> text(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

ReadRequest readObject(const json& object) {
  const std::optional<std::string> op = text(object, "op");
  // Comes before the id check because a cancel carries the read's id in `cancel` and needs none of
  // its own.
  if (op == "cancel") {
    const auto cancelled = frameId(object, "cancel");
    if (!cancelled) return IgnoredMessage{};
    ChannelRequest request;
    request.op = ChannelRequest::Op::cancel;
    request.cancel = *cancelled;
    return request;
  }
  const auto id = frameId(object, "id");
  if (!id) return IgnoredMessage{};
  const RefusedRequest refused{*id, kNotUnderstood};
  ChannelRequest request;
  request.id = *id;
  if (op == "hello") {
    request.op = ChannelRequest::Op::hello;
  } else if (op == "library") {
    const auto offset = count(object, "offset", 0);
    const auto limit = count(object, "limit", kMostRecordsPerPage);
    if (!offset || !limit) return refused;
    request.op = ChannelRequest::Op::library;
    request.offset = *offset;
    // Asking for 5,000 gives 1,000; 0 stays 0.
    request.limit = std::min(*limit, kMostRecordsPerPage);
  } else if (op == "read") {
    auto track = text(object, "track");
    const auto start = count(object, "start", 0);
    const auto length = count(object, "length", 0);
    if (!track || !start || !length) return refused;
    request.op = ChannelRequest::Op::read;
    request.track = std::move(*track);
    request.start = *start;
    request.length = *length;
  } else if (op == "art") {
    auto track = text(object, "track");
    if (!track) return refused;
    request.op = ChannelRequest::Op::art;
    request.track = std::move(*track);
  } else if (op == "artistart") {
    auto artist = text(object, "artist");
    if (!artist) return refused;
    request.op = ChannelRequest::Op::artistArt;
    request.artist = std::move(*artist);
  } else {
    // A missing `op` ends here too, as an empty optional equals none of the names.
    return refused;
  }
  return request;
}

}  // namespace

ReadRequest readRequest(std::string_view text) noexcept {
  try {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so is
    // ignored.
    const json object = json::parse(text, nullptr, false);
    if (!object.is_object()) return IgnoredMessage{};
    return readObject(object);
  } catch (const std::exception&) {
    // Only running out of memory gets here: the message is not answered.
    return IgnoredMessage{};
  }
}

Bytes answerFrame(std::uint32_t id, std::uint8_t flags, const std::uint8_t* payload,
                  std::size_t size) {
  Bytes frame;
  frame.reserve(kFrameHeader + size);
  // Id 258 with flags 1 and two bytes of payload gives 0, 0, 1, 2, 1 and then the payload, seven
  // bytes in all.
  frame.push_back(static_cast<std::uint8_t>(id >> 24));
  frame.push_back(static_cast<std::uint8_t>(id >> 16));
  frame.push_back(static_cast<std::uint8_t>(id >> 8));
  frame.push_back(static_cast<std::uint8_t>(id));
  frame.push_back(flags);
  frame.insert(frame.end(), payload, payload + size);
  return frame;
}

Bytes errorFrame(std::uint32_t id, std::string_view message) {
  // Both flags together, 1 + 2 = 3: an error is also the end of its answer.
  return answerFrame(id, kLastFrame | kErrorFrame,
                     reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
}

}  // namespace hv::companion
