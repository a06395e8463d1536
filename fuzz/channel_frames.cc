// The frame codec of the data channel, on arbitrary messages: a frame is read from anything
// of five bytes or more, written again it is the same message, and nothing shorter is one.
#include <cstdint>
#include <cstdlib>

#include "app/computer/protocol/channel_frame.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const hv::Bytes message(data, data + size);
  const auto frame = hv::link::decodeFrame(message);
  if (!frame) {
    if (size >= hv::link::kFrameHeader) std::abort();
    return 0;
  }
  if (frame->size != size - hv::link::kFrameHeader) std::abort();
  if (hv::link::encodeFrame(frame->id, frame->flags, frame->payload, frame->size) != message)
    std::abort();
  if (frame->isError()) {
    const std::string_view text(reinterpret_cast<const char*>(frame->payload), frame->size);
    const hv::Bytes written = hv::link::errorFrame(frame->id, text);
    const auto error = hv::link::decodeFrame(written);
    if (!error || !error->isLast() || error->id != frame->id ||
        error->payloadBytes() != frame->payloadBytes())
      std::abort();
  }
  return 0;
}
