/*
 * Turns channel requests into JSON text and back, with one table of operation names serving both
 * directions. Reading sorts a message three ways: a complete request, a refusal when the id is
 * usable but something else isn't, or an ignored message when there is no id to answer to. Numbers
 * are checked against their range before they are narrowed, so an oversized id never wraps into
 * another request's id.
 */
#include "app/computer/protocol/channel_request.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace hv::link {
namespace {

using nlohmann::json;
using Op = ChannelRequest::Op;

// A new operation needs an entry here as well as a case in both switches below; without the entry
// its name is written empty and refused on reading.
constexpr struct {
  Op op;
  const char* name;
} kOpNames[] = {{Op::hello, "hello"}, {Op::library, "library"},     {Op::read, "read"},
                {Op::art, "art"},     {Op::artistArt, "artistart"}, {Op::cancel, "cancel"}};

const char* nameOf(Op op) {
  for (const auto& entry : kOpNames)
    if (entry.op == op) return entry.name;
  return "";
}

std::optional<Op> opNamed(std::string_view name) {
  for (const auto& entry : kOpNames)
    if (name == entry.name) return entry.op;
  return std::nullopt;
}

// A request id or a read's id: a whole number that fits the frame's four bytes.
std::optional<RequestId> frameId(const json& object, const char* name) {
  const auto member = object.find(name);
  // The JSON type decides, so 7.0 is turned down although its value is whole.
  if (member == object.end() || !member->is_number_integer()) return std::nullopt;
  // The parser stores whole numbers from 0 up as unsigned and negative ones as signed, and each
  // must be read as its own type to compare correctly.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    // 4294967295 is the largest id accepted; 4294967296 would become 0 in the cast.
    if (value > std::numeric_limits<RequestId>::max()) return std::nullopt;
    return static_cast<RequestId>(value);
  }
  const auto value = member->get<std::int64_t>();
  if (value < 0 || value > std::int64_t{std::numeric_limits<RequestId>::max()}) return std::nullopt;
  return static_cast<RequestId>(value);
}

// A count or an offset: a whole number from 0, `fallback` when missing; none when it is
// anything else.
std::optional<std::int64_t> count(const json& object, const char* name, std::int64_t fallback) {
  const auto member = object.find(name);
  // Only a missing member takes the fallback. One that is present but wrong, null included, gives
  // none, and the caller refuses the request.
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

// None both when the member is missing and when it isn't a string; an empty string is passed on.
std::optional<std::string> text(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

ReadRequest readObject(const json& object) {
  const std::optional<std::string> name = text(object, "op");
  const std::optional<Op> op = name ? opNamed(*name) : std::nullopt;
  // Handled before the id is looked at, because a cancel carries the id of the request to stop and
  // none of its own.
  if (op == Op::cancel) {
    const auto cancelled = frameId(object, "cancel");
    if (!cancelled) return IgnoredMessage{};
    ChannelRequest request;
    request.op = Op::cancel;
    request.cancel = *cancelled;
    return request;
  }
  const auto id = frameId(object, "id");
  if (!id) return IgnoredMessage{};
  // Made ready once the id is known, so every later problem is answered under the id the sender is
  // waiting on.
  const RefusedRequest refused{*id, kNotUnderstood};
  if (!op) return refused;
  ChannelRequest request;
  request.id = *id;
  request.op = *op;
  switch (*op) {
    // A cancel has already returned above; its case only completes the switch.
    case Op::hello:
    case Op::cancel:
      break;
    case Op::library: {
      const auto offset = count(object, "offset", 0);
      const auto limit = count(object, "limit", kMostRecordsPerPage);
      if (!offset || !limit) return refused;
      request.offset = *offset;
      // Too large a limit is lowered rather than refused, so the sender must expect fewer records
      // than it asked for.
      request.limit = std::min(*limit, kMostRecordsPerPage);
      break;
    }
    case Op::read: {
      auto track = text(object, "track");
      const auto start = count(object, "start", 0);
      // A missing length becomes 0, the same value a read of the whole song sends.
      const auto length = count(object, "length", 0);
      if (!track || !start || !length) return refused;
      request.track = std::move(*track);
      request.start = *start;
      request.length = *length;
      break;
    }
    case Op::art: {
      auto track = text(object, "track");
      if (!track) return refused;
      request.track = std::move(*track);
      break;
    }
    case Op::artistArt: {
      auto artist = text(object, "artist");
      if (!artist) return refused;
      request.artist = std::move(*artist);
      break;
    }
  }
  return request;
}

}  // namespace

// Writes only the members its operation uses, matching what `readObject` looks for. The ordered
// JSON type keeps them in the order they are added, the id first except for a cancel.
std::string requestText(const ChannelRequest& request) {
  nlohmann::ordered_json message;
  if (request.op == Op::cancel) {
    // A list of pairs that each start with a string becomes a JSON object, not an array.
    message = {{"op", nameOf(Op::cancel)}, {"cancel", request.cancel}};
    return message.dump();
  }
  message = {{"id", request.id}, {"op", nameOf(request.op)}};
  switch (request.op) {
    case Op::hello:
    case Op::cancel:
      break;
    case Op::library:
      message["offset"] = request.offset;
      message["limit"] = request.limit;
      break;
    case Op::read:
      message["track"] = request.track;
      message["start"] = request.start;
      message["length"] = request.length;
      break;
    case Op::art:
      message["track"] = request.track;
      break;
    case Op::artistArt:
      message["artist"] = request.artist;
      break;
  }
  // Raises when a string member isn't valid UTF-8.
  return message.dump();
}

ReadRequest readRequest(std::string_view text) noexcept {
  try {
    // Broken JSON gives a discarded value here instead of an exception, and is ignored like any
    // other message that isn't an object.
    const json object = json::parse(text, nullptr, false);
    if (!object.is_object()) return IgnoredMessage{};
    return readObject(object);
  } catch (const std::exception&) {
    // Only running out of memory gets here: the message is not answered.
    return IgnoredMessage{};
  }
}

}  // namespace hv::link
