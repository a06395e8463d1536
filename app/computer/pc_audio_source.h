// The player's way to stream a computer's song, by byte range, over its direct connection.
#pragma once

#include <memory>

#include "app/computer/pc_connection.h"
#include "app/library/pc_track_ref.h"
#include "app/platform/streaming_source.h"

namespace hv {

class PcAudioSource final : public platform::StreamingAudioSource {
 public:
  /// `size` is the song's size in bytes as the computer listed it (0 when unknown).
  PcAudioSource(std::shared_ptr<PcConnection> connection, PcTrackRef ref, std::int64_t size,
                std::string id);

  const std::string& id() const override { return _id; }
  Task<platform::StreamingResponse> request(std::optional<std::uint64_t> start,
                                            std::optional<std::uint64_t> end) override;

 private:
  std::shared_ptr<PcConnection> _connection;
  PcTrackRef _ref;
  std::uint64_t _size;
  std::string _id;
};

}  // namespace hv
