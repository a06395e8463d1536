// Streaming one SFTP song to the audio player, range by range, with a watch for a server
// that stops sending.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/platform/streaming_source.h"

namespace hv {

class SftpSource;

/// Each request opens the file on the source's shared connection and streams exactly
/// the range asked for. A stream that brings nothing for 20 s fails with "The SSH server
/// stopped sending." and resets the source's connections. Loop thread only.
class SftpAudioSource : public platform::StreamingAudioSource {
 public:
  static constexpr Duration kWatchEvery = std::chrono::seconds(4);
  static constexpr Duration kStallLimit = std::chrono::seconds(20);

  SftpAudioSource(SftpSource& source, std::string address, std::string id);

  const std::string& id() const override { return _id; }
  Task<platform::StreamingResponse> request(std::optional<std::uint64_t> start,
                                            std::optional<std::uint64_t> end) override;

 private:
  SftpSource& _source;
  std::string _address;
  std::string _id;
  std::optional<std::uint64_t> _size;
};

}  // namespace hv
