/*
 * Decides where a song's bytes come from and looks after the connections that deliver them. A
 * downloaded copy is preferred; otherwise the song's kind picks the computer link, the SSH source,
 * a web address, a content address or a local file. Files and copies also carry loudness values
 * for levelling. The download-ahead, server and SSH parts may each be absent, so they are tested
 * before use.
 */
#include "app/playback/song_sources.h"

#include <vector>

namespace hv {

using namespace std::chrono_literals;

namespace {

// What download-ahead is given: the current song and this many after it.
constexpr std::size_t kDownloadedAhead = 2;

}  // namespace

SongSources::SongSources(Library& library, platform::UuidGenerator& uuids, LogLine log)
    : _library(library), _uuids(uuids), _log(std::move(log)) {}

platform::AudioInput SongSources::input(const TrackRef& song, std::optional<Duration>& limit) {
  // Stays empty for copies, content and local files, which the loader then loads without a
  // timeout. A missing computer connection or SSH source throws, and the loader treats that as a
  // failed load.
  limit.reset();
  if (_prefetch) {
    if (auto copy = _prefetch->cachedFile(*song)) {
      _log("Playing " + song->title() + " from the downloaded copy");
      return _levelled(*song, *copy);
    }
  }
  if (song->isPc()) {
    limit = 40s;
    auto connection = _servers ? _servers->connectionForTrack(*song) : nullptr;
    if (!connection) throw std::runtime_error(kNoLongerPaired);
    return connection->audioSource(song->sizeBytes(), _uuids.v4());
  }
  if (song->isContent()) return platform::ContentUri{song->path()};
  if (song->isSftp()) {
    limit = 30s;
    if (!_sftp) throw std::runtime_error("No SSH source to read " + song->path());
    return _sftp->audioSource(song->path(), _uuids.v4());
  }
  if (song->isRemote()) {
    limit = 25s;
    return platform::WebAddress{song->path()};
  }
  return _levelled(*song, song->path());
}

std::optional<platform::AudioInput> SongSources::gaplessInput(const Track& song) const {
  if (song.live()) return std::nullopt;
  if (_prefetch) {
    if (auto copy = _prefetch->cachedFile(song)) return _levelled(song, *copy);
  }
  if (song.isContent()) return platform::ContentUri{song.path()};
  // A network song without a copy is left to an ordinary load, which can apply a time limit and
  // handle a failure.
  if (song.isNetwork() || song.isRemote()) return std::nullopt;
  return _levelled(song, song.path());
}

bool SongSources::hasDownloadedCopy(const Track& song) const {
  return _prefetch && _prefetch->cachedFile(song).has_value();
}

platform::LocalFile SongSources::_levelled(const Track& song, std::string path) const {
  return platform::LocalFile{std::move(path), _loudnessOf(song), _albumLoudnessOf(song)};
}

std::optional<platform::Loudness> SongSources::_loudnessOf(const Track& song) const {
  if (auto known = song.loudness()) return known;
  // The queue holds the song as it was when the list was made; the library's may since have
  // been measured.
  if (const TrackRef current = _library.trackByPath(song.path()))
    if (auto measured = current->loudness()) return measured;
  if (_prefetch) return _prefetch->loudnessOf(song);
  return std::nullopt;
}

std::optional<platform::Loudness> SongSources::_albumLoudnessOf(const Track& song) const {
  const auto album = _library.index()->albumByKey(song.albumKey());
  // An album of one song gets no album value. Otherwise each song is weighted by its length in
  // seconds, so 183500 ms counts as 183.5.
  if (!album || album->tracks.size() < 2) return std::nullopt;
  std::vector<std::pair<platform::Loudness, double>> songs;
  for (const auto& track : album->tracks) {
    const auto loudness = track->loudness();
    // An album half measured has no loudness yet: its songs keep their own gains.
    if (!loudness || track->durationMs() <= 0) return std::nullopt;
    songs.emplace_back(*loudness, double(track->durationMs()) / 1000.0);
  }
  return platform::combinedLoudness(songs);
}

void SongSources::freshConnectionFor(const Track& song, const std::optional<std::string>& reason) {
  if (song.isPc()) {
    auto connection = _servers ? _servers->connectionForTrack(song) : nullptr;
    if (!connection) return;
    connection->clearCooldown();
    // Without a reason only the computer's cooldown is cleared and an open connection is kept. The
    // loader gives a reason just for resumed loads, where the old connection may be dead.
    if (reason) connection->drop(*reason);
  } else if (song.isSftp() && reason && _sftp) {
    _sftp->resetConnections();
  }
}

void SongSources::dropConnectionFor(const Track& song, const std::string& reason) {
  if (song.isPc()) {
    if (auto connection = _servers ? _servers->connectionForTrack(song) : nullptr)
      connection->drop(reason);
  } else if (song.isSftp() && _sftp) {
    // This resets the SSH source as a whole, not one song's connection. Web songs have nothing to
    // drop here.
    _sftp->resetConnections();
  }
}

void SongSources::dropAll() {
  if (_servers) _servers->dropAll();
  if (_sftp) _sftp->resetConnections();
}

std::optional<std::string> SongSources::recentReadError(const Track& song) const {
  if (!song.isPc() || !_servers) return std::nullopt;
  // The error belongs to the servers as a whole, not to this song. Callers clear it once handled,
  // or a later computer song that fails could be blamed for it.
  return _servers->recentReadError();
}

void SongSources::clearRecentReadError() {
  if (_servers) _servers->clearRecentReadError();
}

void SongSources::networkChanged() {
  if (_servers) _servers->networkChanged();
  retryDownloads();
  // Lets maybeAskAhead hand over its list again for the song that is playing.
  _asked = false;
}

void SongSources::retryDownloads() {
  if (_prefetch) _prefetch->retryFailed();
}

void SongSources::maybeAskAhead(const platform::AudioPlayer& active, const TrackRef& current,
                                const PlayQueue& queue) {
  if (_asked || !_downloadAhead || !_prefetch) return;
  const auto length = active.duration();
  // Waits until the current song is buffered to within 1 s of its end or has played for 3 s, so
  // downloads do not compete with its start. A 200 s song buffered to 199 s passes at once; with
  // an unknown length only the 3 s count.
  if ((!length || active.bufferedPosition() < *length - 1s) && active.position() < 3s) return;
  _asked = true;
  std::vector<TrackRef> wanted;
  // A live stream has no end to download, so it is left out of the list, though it is still passed
  // on as the current song.
  if (current && !current->live()) wanted.push_back(current);
  for (auto& song : queue.comingUp(kDownloadedAhead)) wanted.push_back(std::move(song));
  if (!wanted.empty()) _prefetch->want(std::move(wanted), current);
}

}  // namespace hv
