/*
 * Writes and reads answer frames byte by byte, so the layout doesn't depend on the machine's byte
 * order. Encoding copies the payload, while decoding only points into the message, which must
 * therefore outlive the view.
 */
#include "app/computer/protocol/channel_frame.h"

namespace hv::link {

Bytes encodeFrame(RequestId id, std::uint8_t flags, const std::uint8_t* payload, std::size_t size) {
  Bytes frame;
  frame.reserve(kFrameHeader + size);
  // Highest byte first: id 0x01020304 is written as 01 02 03 04.
  frame.push_back(static_cast<std::uint8_t>(id >> 24));
  frame.push_back(static_cast<std::uint8_t>(id >> 16));
  frame.push_back(static_cast<std::uint8_t>(id >> 8));
  frame.push_back(static_cast<std::uint8_t>(id));
  frame.push_back(flags);
  // An empty payload may come with a null pointer.
  if (size > 0) frame.insert(frame.end(), payload, payload + size);
  return frame;
}

Bytes errorFrame(RequestId id, std::string_view message) {
  return encodeFrame(id, kLastFrame | kErrorFrame,
                     reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
}

std::optional<FrameView> decodeFrame(const Bytes& message) noexcept {
  if (message.size() < kFrameHeader) return std::nullopt;
  FrameView frame;
  // Each byte is widened to `RequestId` before the shift; as a plain int, 0x80 shifted by 24 would
  // reach the sign bit.
  frame.id = (RequestId{message[0]} << 24) | (RequestId{message[1]} << 16) |
             (RequestId{message[2]} << 8) | RequestId{message[3]};
  frame.flags = message[4];
  frame.payload = message.data() + kFrameHeader;
  frame.size = message.size() - kFrameHeader;
  return frame;
}

}  // namespace hv::link
