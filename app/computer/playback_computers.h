// The paired computers as the rest of the program uses them: the player's view of their
// connections, and the callbacks the download-ahead cache and the cover lookup are given.
#pragma once

#include <memory>
#include <optional>

#include "app/computer/music_servers.h"
#include "app/playback/playback_links.h"

namespace hv {

/// The engine's `ComputerLinks` over the registry.
class PlaybackComputers final : public ComputerLinks {
 public:
  explicit PlaybackComputers(MusicServers& servers) : _servers(servers) {}

  std::shared_ptr<ComputerConnection> connectionForTrack(const Track& song) override;
  void dropAll() override { _servers.dropAll(); }
  void networkChanged() override { _servers.networkChanged(); }
  std::string relayBaseUrl() const override { return _servers.relay().baseUrl(); }
  std::optional<std::string> recentReadError() const override {
    return _servers.recentPcServerError();
  }
  void clearRecentReadError() override { _servers.clearRecentPcServerError(); }

 private:
  MusicServers& _servers;
};

/// The whole of a computer song, from its start; a stream that fails at once when its
/// computer is no longer paired.
Task<ByteStream> wholeComputerSong(MusicServers& servers, TrackRef song);
/// The song's cover from its computer, or none.
Task<std::optional<Bytes>> computerCover(MusicServers& servers, TrackRef song);
/// A picture of `artist` from the computer that holds `song`, or none.
Task<std::optional<Bytes>> computerArtistPhoto(MusicServers& servers, TrackRef song,
                                               std::string artist);

}  // namespace hv
