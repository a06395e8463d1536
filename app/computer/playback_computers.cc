/*
 * Answers what the player, the download-ahead cache and the cover lookup ask about a computer's
 * song. Each entry point first asks `MusicServers` which connection holds the song, anew on every
 * call, and then works with that connection and the track reference found beside it. When nothing
 * is found the result is a null connection, no picture, or a stream that has already failed.
 */
#include "app/computer/playback_computers.h"

#include "app/computer/pc_audio_source.h"
#include "app/computer/poster/relay_exception.h"
#include "app/playback/audio_handler.h"

namespace hv {
namespace {

// One computer song's connection, as the engine asks for it.
class SongConnection final : public ComputerConnection {
 public:
  explicit SongConnection(MusicServers::TrackOnComputer found) : _found(std::move(found)) {}

  void clearCooldown() override { _found.connection->clearCooldown(); }
  void drop(const std::string& reason) override { _found.connection->drop(reason); }
  Task<void> hello() override {
    auto asking = _found.connection->hello();
    co_await std::move(asking);
  }
  std::shared_ptr<platform::StreamingAudioSource> audioSource(std::int64_t sizeBytes,
                                                              std::string id) override {
    return std::make_shared<PcAudioSource>(_found.connection, _found.ref, sizeBytes, std::move(id));
  }

 private:
  // Connection and track reference from one lookup, kept together so that `audioSource` reads the
  // song that this connection was found for.
  MusicServers::TrackOnComputer _found;
};

}  // namespace

std::shared_ptr<ComputerConnection> PlaybackComputers::connectionForTrack(const Track& song) {
  auto found = _servers.connectionForTrack(song);
  if (!found) return nullptr;
  return std::make_shared<SongConnection>(std::move(*found));
}

Task<ByteStream> wholeComputerSong(MusicServers& servers, TrackRef song) {
  auto found = servers.connectionForTrack(*song);
  // Start 0 with length 0 stands for the whole song here, not for an empty range.
  if (found) co_return found->connection->read(found->ref.trackId, 0, 0);
  // The missing computer is reported through the stream, so the reader meets it while reading and
  // not as an exception from this task.
  ByteChannel failing;
  failing.fail(std::make_exception_ptr(RelayException(HarmoviaAudioHandler::kNoLongerPaired)));
  co_return failing.stream();
}

Task<std::optional<Bytes>> computerCover(MusicServers& servers, TrackRef song) {
  auto found = servers.connectionForTrack(*song);
  if (!found) co_return std::nullopt;
  auto asking = found->connection->art(found->ref.trackId);
  co_return co_await std::move(asking);
}

Task<std::optional<Bytes>> computerArtistPhoto(MusicServers& servers, TrackRef song,
                                               std::string artist) {
  auto found = servers.connectionForTrack(*song);
  if (!found) co_return std::nullopt;
  // The song only picks the computer to ask; the picture is looked up by `artist`.
  auto asking = found->connection->artistArt(std::move(artist));
  co_return co_await std::move(asking);
}

}  // namespace hv
