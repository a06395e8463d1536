/*
 * Keeps the paired computers and their live statuses in memory, and reads and writes the list as
 * JSON in the preferences. The constructor loads the list and puts unreadable entries aside; save
 * writes those out before it overwrites the list they came from. Status answers and setStatus
 * change memory only, so a caller that wants a removal to last must call save afterwards. Statuses
 * are never stored.
 */
#include "app/computer/stored_computers.h"

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/computer/json_members.h"

namespace hv {

using nlohmann::json;

StoredComputers::StoredComputers(platform::PreferencesStore& preferences,
                                 std::function<std::chrono::system_clock::time_point()> now)
    : _preferences(preferences), _now(std::move(now)) {
  _load();
}

void StoredComputers::_load() {
  const auto stored = _preferences.getString(kServersKey);
  if (!stored) return;
  // Entries set aside in earlier runs are loaded first, because save writes the whole array and
  // new ones must be added to the old.
  if (auto earlier = _preferences.getString(kSetAsideKey)) {
    json kept = json::parse(*earlier, nullptr, false);
    if (kept.is_array()) _setAside = std::move(kept);
  }
  const json list = json::parse(*stored, nullptr, false);
  if (!list.is_array()) {
    printDiagnostic(std::string("Set aside the stored \"") + kServersKey +
                    "\": it is not a JSON list");
    // The whole text goes in as one JSON string, so even text that is not JSON can be kept inside
    // the array.
    _setAside.push_back(*stored);
    _setAsideUnsaved = true;
    return;
  }
  std::size_t place = 0;
  for (const auto& entry : list) {
    ++place;
    // One damaged entry costs that computer only, never the others.
    auto server = PairedServer::fromJson(entry, _now());
    if (server) {
      _servers.push_back(std::move(*server));
      continue;
    }
    printDiagnostic("Set aside stored computer " + std::to_string(place) + " of \"" + kServersKey +
                    "\": it does not hold an id, key and name as text");
    _setAside.push_back(entry);
    _setAsideUnsaved = true;
  }
}

const std::vector<PairedServer>& StoredComputers::servers() const {
  assertOnLoopThread();
  return _servers;
}

std::optional<PairedServer> StoredComputers::serverById(const std::string& id) const {
  assertOnLoopThread();
  for (const auto& server : _servers)
    if (server.id == id) return server;
  return std::nullopt;
}

const std::map<std::string, ServerStatus>& StoredComputers::statuses() const {
  assertOnLoopThread();
  return _statuses;
}

Task<void> StoredComputers::add(PairedServer server) {
  assertOnLoopThread();
  // Dropping first keeps ids unique and clears the old status. The id is used here and in the next
  // two lines before the server is moved into the list.
  drop(server.id);
  _pairedThisRun.insert(server.id);
  _statuses[server.id] = ServerStatus::onlineStart();
  _servers.push_back(std::move(server));
  co_await save();
}

void StoredComputers::drop(const std::string& id) {
  assertOnLoopThread();
  // An unknown id changes nothing. The id stays in _pairedThisRun even after a removal.
  std::erase_if(_servers, [&](const PairedServer& server) { return server.id == id; });
  _statuses.erase(id);
}

Task<void> StoredComputers::save() {
  assertOnLoopThread();
  if (_setAsideUnsaved) {
    // Before the list is written over: what could not be read stays somewhere.
    _setAsideUnsaved = false;
    // The flag is cleared before this wait, so another save that starts meanwhile does not write
    // the same entries again. The replace handler matters as well: by default dump throws on
    // invalid UTF-8.
    co_await _preferences.set(kSetAsideKey,
                              _setAside.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // Built after the wait above, so computers added or dropped during it are written as they now
  // stand.
  json list = json::array();
  for (const auto& server : _servers) list.push_back(json(server.toJson()));
  co_await _preferences.set(kServersKey, list.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string StoredComputers::forgottenDevice(const std::string& name) {
  return "The relay no longer knows this device, as its key was lost. Remove " + name +
         " and pair it again.";
}

bool StoredComputers::applyStatusAnswer(const json& answer, bool keyIsNew) {
  assertOnLoopThread();
  static const json kNone = json::object();
  auto found = answer.find("servers");
  // Both branches are lasting objects, so this binds without a copy; an answer without a "servers"
  // object then matches no computer and changes nothing.
  const json& entries = found != answer.end() && found->is_object() ? *found : kNone;
  const auto before = _servers.size();
  // The list as it is now, not as it was when the question went out: pairings and removals
  // made meanwhile stand. A copy, as dropping changes the list.
  for (const auto& server : std::vector<PairedServer>(_servers)) {
    auto entry = entries.find(server.id);
    // A computer the answer does not mention keeps its place and its status.
    if (entry == entries.end() || !entry->is_object()) continue;
    // Only an explicit false counts as unpaired; a missing "paired" or another type falls through
    // to the status update.
    if (auto paired = entry->find("paired"); paired != entry->end() && *paired == false) {
      if (keyIsNew && !_pairedThisRun.contains(server.id)) {
        // The relay cannot know this device under a key made in this run: the pairing is
        // not gone, this device's identity is. Forgetting the computer would hide that.
        const auto old = _statuses.find(server.id);
        // Repeated answers find the same error text already in the status, so the line is printed
        // once and not at every check.
        if (old == _statuses.end() || old->second.error != forgottenDevice(server.name))
          printDiagnostic(
              "Server status check: the relay doesn’t know this device’s key, which "
              "was made anew in this run; kept " +
              server.name + " (" + server.id + ") for the user to pair again");
        setStatus(server.id, ServerStatus::offlineStart(),
                  {.online = false, .error = forgottenDevice(server.name)});
        continue;
      }
      drop(server.id);
      continue;
    }
    const auto old = _statuses.find(server.id);
    const ServerStatus* previous = old == _statuses.end() ? nullptr : &old->second;
    auto online = entry->find("online");
    // Online needs a JSON true; a 1 or "true" reads as offline. The answer supplies just the
    // online state and the last-seen time, so the other fields are carried over from the previous
    // status, or start empty or false without one. An earlier error therefore stays until
    // something else changes it.
    _statuses[server.id] = ServerStatus{
        .online = online != entry->end() && *online == true,
        .lastSeenAgo = wholeNumberAt(*entry, "last_seen_ago"),
        .songs = previous ? previous->songs : std::nullopt,
        .syncing = previous && previous->syncing,
        .error = previous ? previous->error : std::nullopt,
        .relayed = previous && previous->relayed,
    };
  }
  // Nothing in the loop adds computers, so a different size means at least one was dropped.
  return _servers.size() != before;
}

void StoredComputers::setStatus(const std::string& id, const ServerStatus& start,
                                const ServerStatus::Changes& changes) {
  assertOnLoopThread();
  if (!serverById(id)) return;
  const auto old = _statuses.find(id);
  // `start` matters only for the first status; later calls apply the changes to what is there.
  _statuses[id] = (old == _statuses.end() ? start : old->second).copyWith(changes);
}

}  // namespace hv
