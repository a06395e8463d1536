// A source of bytes the audio player reads by range (SFTP files, a computer's songs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/async/byte_stream.h"
#include "app/async/task.h"

namespace hv::platform {

/// The answer to one range read.
struct StreamingResponse {
  /// The size of the whole file; the player needs it to seek.
  std::optional<std::uint64_t> sourceLength;
  /// The number of bytes `stream` will bring.
  std::optional<std::uint64_t> contentLength;
  /// Where in the file the stream's first byte lies.
  std::uint64_t offset = 0;
  std::string contentType;
  bool rangeRequestsSupported = true;
  ByteStream stream;
};

/// Answers the player's range reads. `end` is exclusive; both bounds are optional (from
/// the start, to the end). The player calls `request` on the loop, as often as it seeks,
/// reads each stream only as fast as it plays, and cancels a stream (`ByteStream::cancel`)
/// whose rest it no longer needs. A failure of `request` or of the stream reaches the
/// player's error channel with the exception's text.
class StreamingAudioSource {
 public:
  virtual ~StreamingAudioSource() = default;
  /// A random identifier of this source, given at creation.
  virtual const std::string& id() const = 0;
  virtual Task<StreamingResponse> request(std::optional<std::uint64_t> start,
                                          std::optional<std::uint64_t> end) = 0;
};

}  // namespace hv::platform
