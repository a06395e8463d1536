/*
 * Brings one computer's songs into the library as a single coroutine: connect, greet, compare
 * versions, fetch the list, store the songs, then store the version. Each stage writes its text
 * into the computer's status and calls `_changed`. Since every wait lets other loop work run, the
 * computer may be removed in between, so the pairing and the connection are checked again after
 * the long waits. `attachLibrary` has to come first, or `sync` returns at once.
 */
#include "app/computer/computer_sync.h"

#include <algorithm>

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/computer/json_members.h"
#include "app/computer/protocol/channel_answers.h"
#include "app/computer/track_record.h"
#include "app/library/library.h"
#include "app/library/pc_track_ref.h"

namespace hv {
namespace {

// 1234567 → "1,234,567".
std::string withThousands(std::int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  // Goes from right to left, so a comma never shifts the places still to come: 1234567 has 7
  // digits, so commas go in at 4 ("1234,567") and at 1 ("1,234,567"), and -2 ends the loop. The
  // index is signed because short numbers start at or below zero; "123" starts at 0 and gets no
  // leading comma.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return number < 0 ? "-" + digits : digits;
}

}  // namespace

std::string ComputerSync::syncFailed(const std::string& name) {
  return "Couldn’t bring " + name + "’s songs into your library.";
}

ComputerSync::ComputerSync(platform::PreferencesStore& preferences, StoredComputers& computers,
                           ComputerConnections& connections, std::function<void()> changed)
    : _preferences(preferences),
      _computers(computers),
      _connections(connections),
      _changed(std::move(changed)) {}

void ComputerSync::attachLibrary(Library& songs) {
  assertOnLoopThread();
  _library = &songs;
}

Library* ComputerSync::library() const {
  assertOnLoopThread();
  return _library;
}

Task<void> ComputerSync::sync(PairedServer server, bool force) {
  assertOnLoopThread();
  // Leaves the status untouched and doesn't call `_changed`.
  if (!_library) co_return;
  const std::string source = PcTrackRef::sourceFor(server.id);
  const std::string versionKey = std::string(kLibraryVersionPrefix) + server.id;
  try {
    _step(server, "Connecting directly to " + server.name + "…");
    const auto link = _connections.connection(server);
    auto connecting = link->ensureConnected(true);
    co_await std::move(connecting);
    _step(server, "Connected. Asking for the song list…");
    auto greeting = link->hello();
    const nlohmann::json hello = co_await std::move(greeting);
    const std::string version = textAt(hello, link::hello::kLibraryVersion);
    const std::int64_t count = wholeNumberAt(hello, link::hello::kSongs).value_or(0);
    const auto& sources = _library->webSources();
    // A matching version alone isn't enough: the setting can outlive the songs, so the library
    // must also still list this computer as a source.
    const bool upToDate = std::find(sources.begin(), sources.end(), source) != sources.end() &&
                          _preferences.getString(versionKey) == version;
    if (force || !upToDate) {
      // The callback refers to this coroutine's own `server`, which stays alive because the
      // coroutine is suspended on the fetch while it runs.
      auto fetching = link->library([&](std::int64_t received, std::int64_t total) {
        _step(server,
              "Getting the song list… " + withThousands(received) + " of " + withThousands(total));
      });
      const PcConnection::LibraryList list = co_await std::move(fetching);
      // Checked right before the songs go in: nothing of a removed computer comes back.
      if (!_stillSyncing(server, link)) co_return;
      _step(server, "Adding " + withThousands(std::int64_t(list.tracks.size())) +
                        " songs to your library…");
      std::vector<Track> tracks;
      tracks.reserve(list.tracks.size());
      // `place` hands each record its position in the computer's list.
      for (std::size_t place = 0; place < list.tracks.size(); ++place)
        tracks.push_back(trackFromRecord(list.tracks[place], place, server.id, server.name));
      co_await _library->addWebSource(source, std::move(tracks));
      // Removed while its songs went in: the removal took them out again, and the
      // version must not come back either.
      if (!_stillSyncing(server, link)) co_return;
      // Written only after the songs are in, so a failure before this point leaves the old version
      // and the next sync fetches again. The list's own version wins over the greeting's, since
      // the computer's library may have changed between the two.
      co_await _preferences.set(versionKey, list.version.value_or(version));
    }
    // Also reached when nothing had to be fetched, which is why the count comes from the greeting
    // and not from the list.
    _computers.setStatus(server.id, ServerStatus::onlineStart(),
                         {.online = true, .songs = count, .syncing = false, .clearError = true});
  } catch (const RelayException& failure) {
    _computers.setStatus(server.id, ServerStatus::offlineStart(),
                         {.syncing = false, .error = failure.what()});
  } catch (const TrackFormatError& failure) {
    _computers.setStatus(server.id, ServerStatus::offlineStart(),
                         {.syncing = false, .error = failure.what()});
  } catch (const std::exception& failure) {
    // Words of a library below (a file that could not be written) are for the diagnostics.
    printDiagnostic("Sync with " + server.name + " failed: " + failure.what());
    _computers.setStatus(server.id, ServerStatus::offlineStart(),
                         {.syncing = false, .error = syncFailed(server.name)});
  }
  // Reached after success and after a caught failure; a sync whose computer was removed has
  // returned before this.
  _changed();
}

void ComputerSync::_step(const PairedServer& server, std::string text) {
  _computers.setStatus(server.id, ServerStatus::onlineStart(),
                       {.syncing = true, .progress = std::move(text), .clearError = true});
  _changed();
}

bool ComputerSync::_stillSyncing(const PairedServer& server,
                                 const std::shared_ptr<PcConnection>& link) const {
  // Both are needed: a computer removed and paired again under the same id is listed, but its
  // connection is a new one, so the old sync still stops.
  return _computers.serverById(server.id) && _connections.holds(server.id, link);
}

}  // namespace hv
