// A source of bytes the audio player reads by range (SFTP files, a computer's songs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/async/byte_stream.h"
#include "app/async/task.h"

namespace hv::platform {

struct StreamingResponse {
  std::optional<std::uint64_t> sourceLength;
  std::optional<std::uint64_t> contentLength;
  std::uint64_t offset = 0;
  std::string contentType;
  bool rangeRequestsSupported = true;
  ByteStream stream;
};

/// Answers the player's range reads. `end` is exclusive; both bounds are optional.
class StreamingAudioSource {
 public:
  virtual ~StreamingAudioSource() = default;
  /// A random identifier of this source, given at creation.
  virtual const std::string& id() const = 0;
  virtual Task<StreamingResponse> request(std::optional<std::uint64_t> start,
                                          std::optional<std::uint64_t> end) = 0;
};

}  // namespace hv::platform
