// MusicServers, its computers' songs: syncing them into the library and finding the
// connection a song plays through.
#include "app/async/diagnostic.h"
#include "app/computer/json_members.h"
#include "app/computer/music_servers.h"
#include "app/computer/track_record.h"
#include "app/library/library.h"

namespace hv {
namespace {

// 1234567 → "1,234,567".
std::string withThousands(std::int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  // Works from the right so that positions still to come do not shift: 1234567 has 7 digits and
  // gets commas at 4 and 1, then stops at -2. The index is signed for that reason. Three digits
  // start at 0, so no comma goes in front.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  // The sign was left out of the grouping, or -123 would become "-,123".
  return number < 0 ? "-" + digits : digits;
}

}  // namespace

std::optional<MusicServers::TrackOnComputer> MusicServers::connectionForTrack(const Track& track) {
  auto ref = PcTrackRef::parse(track.path());
  if (!ref) return std::nullopt;
  auto server = serverById(ref->computerId);
  if (!server) return std::nullopt;
  return TrackOnComputer{connection(*server), std::move(*ref)};
}

// `start` only serves a computer that has no status yet. Otherwise the stored status is the base,
// and fields not named in `changes` keep their values, except progress, which `copyWith` always
// replaces.
void MusicServers::_setStatus(const std::string& id, const ServerStatus& start,
                              const ServerStatus::Changes& changes) {
  // A computer removed while its sync ran gets no status back.
  if (!serverById(id)) return;
  const auto old = _statuses.find(id);
  _statuses[id] = (old == _statuses.end() ? start : old->second).copyWith(changes);
}

void MusicServers::_syncStep(const PairedServer& server, std::string text) {
  _setStatus(server.id, ServerStatus::onlineStart(),
             {.syncing = true, .progress = std::move(text), .clearError = true});
  notifyListeners();
}

// Connects, asks for the library version, and fetches the list only when needed. Each await lets
// other work run, including a removal of this computer, which is why `_stillSyncing` is asked
// again before each write to the library or the settings.
Task<void> MusicServers::syncLibrary(PairedServer server, bool force) {
  if (!_library) co_return;
  const std::string source = PcTrackRef::sourceFor(server.id);
  const std::string versionKey = std::string(kLibraryVersionPrefix) + server.id;
  try {
    _syncStep(server, "Connecting directly to " + server.name + "…");
    const auto link = connection(server);
    auto connecting = link->ensureConnected(true);
    co_await std::move(connecting);
    _syncStep(server, "Connected. Asking for the song list…");
    auto greeting = link->hello();
    const nlohmann::json hello = co_await std::move(greeting);
    const std::string version = textAt(hello, "library_version");
    const std::int64_t count = wholeNumberAt(hello, "songs").value_or(0);
    const auto& sources = _library->webSources();
    // A matching version alone is not enough: if the source is missing from the library, the songs
    // have to be fetched again.
    const bool upToDate = std::find(sources.begin(), sources.end(), source) != sources.end() &&
                          _preferences.getString(versionKey) == version;
    if (force || !upToDate) {
      // The callback captures locals by reference, which holds because this coroutine's frame
      // stays alive while it awaits the fetch.
      auto fetching = link->library([&](std::int64_t received, std::int64_t total) {
        _syncStep(server, "Getting the song list… " + withThousands(received) + " of " +
                              withThousands(total));
      });
      const PcConnection::LibraryList list = co_await std::move(fetching);
      // Checked right before the songs go in: nothing of a removed computer comes back.
      if (!_stillSyncing(server, link)) co_return;
      _syncStep(server, "Adding " + withThousands(std::int64_t(list.tracks.size())) +
                            " songs to your library…");
      std::vector<Track> tracks;
      tracks.reserve(list.tracks.size());
      for (std::size_t place = 0; place < list.tracks.size(); ++place)
        tracks.push_back(trackFromRecord(list.tracks[place], place, server.id, server.name));
      co_await _library->addWebSource(source, std::move(tracks));
      // Removed while its songs went in: the removal took them out again, and the
      // version must not come back either.
      if (!_stillSyncing(server, link)) co_return;
      // Written only after the songs are in, so a sync that fails or stops earlier leaves the old
      // version and the next one fetches again. The version sent with the list comes first, and
      // the greeting's is the fallback.
      co_await _preferences.set(versionKey, list.version.value_or(version));
    }
    // Progress is not named here, which clears the text of the last step.
    _setStatus(server.id, ServerStatus::onlineStart(),
               {.online = true, .songs = count, .syncing = false, .clearError = true});
  } catch (const RelayException& failure) {
    // `online` is not named, so a computer that already has a status keeps its online flag and
    // only gains the error.
    _setStatus(server.id, ServerStatus::offlineStart(),
               {.syncing = false, .error = failure.what()});
  } catch (const TrackFormatError& failure) {
    _setStatus(server.id, ServerStatus::offlineStart(),
               {.syncing = false, .error = failure.what()});
  } catch (const std::exception& failure) {
    // Words of a library below (a file that could not be written) are for the diagnostics.
    printDiagnostic("Sync with " + server.name + " failed: " + failure.what());
    _setStatus(server.id, ServerStatus::offlineStart(),
               {.syncing = false, .error = syncFailed(server.name)});
  }
  // Reached after success and after each handled failure, but not when the sync stopped because
  // the computer was removed.
  notifyListeners();
}

// Comparing the connection covers a computer that was removed and paired again under the same id:
// it is in the list, but with another connection, so the older sync must not write.
bool MusicServers::_stillSyncing(const PairedServer& server,
                                 const std::shared_ptr<PcConnection>& link) const {
  const auto kept = _connections.find(server.id);
  return serverById(server.id) && kept != _connections.end() && kept->second == link &&
         !link->abandoned();
}

Task<void> MusicServers::syncAll() {
  co_await refreshStatus();
  for (const auto& server : servers()) {
    // Looked up anew in each round, since the syncs awaited before may have changed the map. A
    // computer without a status is skipped like one that is offline.
    const auto status = _statuses.find(server.id);
    if (status == _statuses.end() || !status->second.online) continue;
    co_await syncLibrary(server);
  }
}

void MusicServers::networkChanged() {
  for (auto& [id, link] : _connections) {
    link->networkChanged();
  }
}

void MusicServers::dropAll() {
  // The links are dropped but their entries stay in the map.
  for (auto& [id, link] : _connections) link->drop("recovering playback");
}

}  // namespace hv
