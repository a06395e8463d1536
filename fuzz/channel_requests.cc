// The reading of the requests an app sends over the data channel, on arbitrary text.
// Whatever comes in, a request holds only what can be served (counts from 0, a page of at
// most 1000 records, an id that fits a frame), written again it reads back the same, a
// refusal carries a sentence, and the frames that answer stay whole and under the
// channel's message limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "app/computer/protocol/channel_request.h"
#include "app/platform/peer_connection.h"
#include "fuzz/fuzz_target.h"

namespace {

using hv::link::ChannelRequest;

void checkFrame(const hv::Bytes& frame, std::uint32_t id, std::uint8_t flags) {
  if (frame.size() < hv::link::kFrameHeader || frame.size() >= hv::platform::kMaxMessageSize)
    std::abort();
  const std::uint32_t read = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                             (std::uint32_t{frame[2]} << 8) | std::uint32_t{frame[3]};
  if (read != id || frame[4] != flags) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = hv::link::readRequest(text);
  if (const auto* refused = std::get_if<hv::link::RefusedRequest>(&message)) {
    if (refused->message.empty()) std::abort();
    checkFrame(hv::link::errorFrame(refused->id, refused->message), refused->id,
               hv::link::kLastFrame | hv::link::kErrorFrame);
    return 0;
  }
  const auto* request = std::get_if<ChannelRequest>(&message);
  if (!request) return 0;
  if (request->offset < 0 || request->limit < 0 || request->start < 0 || request->length < 0)
    std::abort();
  if (request->limit > hv::link::kMostRecordsPerPage) std::abort();
  if ((request->op == ChannelRequest::Op::read || request->op == ChannelRequest::Op::art) &&
      !request->artist.empty())
    std::abort();
  const auto again = hv::link::readRequest(hv::link::requestText(*request));
  const auto* reread = std::get_if<ChannelRequest>(&again);
  if (!reread ||
      std::tie(reread->op, reread->id, reread->offset, reread->limit, reread->track, reread->start,
               reread->length, reread->artist, reread->cancel) !=
          std::tie(request->op, request->id, request->offset, request->limit, request->track,
                   request->start, request->length, request->artist, request->cancel))
    std::abort();
  // The largest frame an answer makes is still one message.
  const hv::Bytes payload(hv::link::kMostFramePayload, 0);
  checkFrame(hv::link::encodeFrame(request->id, 0, payload.data(), payload.size()), request->id, 0);
  return 0;
}
