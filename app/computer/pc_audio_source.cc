#include "app/computer/pc_audio_source.h"

#include <algorithm>

namespace hv {

PcAudioSource::PcAudioSource(std::shared_ptr<PcConnection> connection, PcTrackRef ref,
                             std::int64_t size, std::string id)
    : _connection(std::move(connection)),
      _ref(std::move(ref)),
      _size(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))),
      _id(std::move(id)) {}

Task<platform::StreamingResponse> PcAudioSource::request(std::optional<std::uint64_t> start,
                                                         std::optional<std::uint64_t> end) {
  auto connecting = _connection->ensureConnected();
  co_await std::move(connecting);
  platform::StreamingResponse response;
  response.offset = start.value_or(0);
  response.contentType = audioContentType(_ref.extension);
  response.rangeRequestsSupported = true;
  if (_size == 0) {
    // The computer did not say how large the song is: ask for all of it from the start.
    response.stream = _connection->read(_ref.trackId, std::int64_t(response.offset), 0);
    co_return response;
  }
  const std::uint64_t to = std::min(end.value_or(_size), _size);
  const std::uint64_t length = to > response.offset ? to - response.offset : 0;
  response.sourceLength = _size;
  response.contentLength = length;
  // Nothing left to read: an empty answer, not a request (a length of 0 means "to the end").
  response.stream = length == 0 ? ByteStream::fromChunks({})
                                : _connection->read(_ref.trackId, std::int64_t(response.offset),
                                                    std::int64_t(length));
  co_return response;
}

}  // namespace hv
