#include "app/desktop/playback_memory.h"

#include <glib-unix.h>

#include <csignal>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/platform/files/atomic_file.h"

namespace hv {
namespace {

using json = nlohmann::json;
using Session = HarmoviaAudioHandler::SavedSession;
using namespace std::chrono_literals;

constexpr int kVersion = 1;

nlohmann::ordered_json songsJson(const std::vector<TrackRef>& songs) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& song : songs) list.push_back(song->toJson());
  return list;
}

// Songs on this machine that were deleted or moved are gone; songs elsewhere (web, SSH,
// a paired computer) are kept, since only a try to play them can tell.
bool stillThere(const Track& song) {
  if (song.isNetwork() || song.isContent()) return true;
  std::error_code error;
  return std::filesystem::is_regular_file(song.path(), error);
}

// The library's record of a song when it has one (its tags may be newer), else the saved
// one; none when the song is gone.
TrackRef songFrom(const json& saved, const Library& library) {
  if (!saved.is_object()) throw std::runtime_error("a song is not an object");
  auto song = std::make_shared<const Track>(Track::fromJson(saved));
  if (auto known = library.trackByPath(song->path())) song = known;
  return stillThere(*song) ? song : nullptr;
}

const json& field(const json& document, const char* name) {
  const auto found = document.find(name);
  if (found == document.end()) throw std::runtime_error(std::string("no \"") + name + "\"");
  return *found;
}

// A whole number of `Int`'s range. We write only such numbers; a real or one past the
// range is damage, and casting it would give an arbitrary place in the list.
template <class Int>
Int wholeNumber(const json& value, const char* name) {
  constexpr auto low = std::numeric_limits<Int>::min();
  constexpr auto high = std::numeric_limits<Int>::max();
  if (value.is_number_unsigned()) {
    if (const auto number = value.get<std::uint64_t>(); number <= std::uint64_t(high))
      return static_cast<Int>(number);
  } else if (value.is_number_integer()) {
    if (const auto number = value.get<std::int64_t>(); number >= low && number <= high)
      return static_cast<Int>(number);
  }
  throw std::runtime_error(std::string("\"") + name + "\" is no whole number in range");
}

}  // namespace

PlaybackMemory::PlaybackMemory(Collaborators collaborators)
    : _c(std::move(collaborators)), _writer(_c.file) {}

PlaybackMemory::~PlaybackMemory() = default;

std::string PlaybackMemory::encode(const Session& session) {
  using ordered = nlohmann::ordered_json;
  ordered document = {
      {"v", kVersion},
      {"tracks", songsJson(session.tracks)},
      {"order", session.order},
      {"index", session.index},
      {"shuffle", session.shuffle},
      {"upNext", songsJson(session.upNext)},
      {"queued", session.queued ? session.queued->toJson() : ordered(nullptr)},
      {"positionMs",
       std::chrono::duration_cast<std::chrono::milliseconds>(session.position).count()},
  };
  // A text that is not UTF-8 is replaced rather than lost with the whole session.
  return document.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

Session PlaybackMemory::decode(std::string_view text, const Library& library) {
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) throw std::runtime_error("not JSON");
  try {
    if (wholeNumber<int>(field(document, "v"), "v") != kVersion)
      throw std::runtime_error("unknown version " + field(document, "v").dump());
    const json& savedTracks = field(document, "tracks");
    const json& orderField = field(document, "order");
    if (!orderField.is_array()) throw std::runtime_error("\"order\" is no list");
    std::vector<int> savedOrder;
    for (const json& entry : orderField) savedOrder.push_back(wholeNumber<int>(entry, "order"));
    const int savedIndex = wholeNumber<int>(field(document, "index"), "index");
    const auto n = static_cast<int>(savedTracks.size());
    if (!savedTracks.is_array() || static_cast<int>(savedOrder.size()) != n)
      throw std::runtime_error("the play order does not match the list");
    // Each song of the list exactly once, as the engine takes nothing else.
    std::vector<bool> ordered(n, false);
    for (const int entry : savedOrder) {
      if (entry < 0 || entry >= n) throw std::runtime_error("the play order leaves the list");
      if (ordered[entry]) throw std::runtime_error("the play order does not match the list");
      ordered[entry] = true;
    }
    if (n > 0 && (savedIndex < 0 || savedIndex >= n))
      throw std::runtime_error("the place in the list is outside it");

    Session session;
    session.shuffle = field(document, "shuffle").get<bool>();
    std::vector<int> newIndexOf(n, -1);
    for (int i = 0; i < n; ++i) {
      if (auto song = songFrom(savedTracks[i], library)) {
        newIndexOf[i] = static_cast<int>(session.tracks.size());
        session.tracks.push_back(std::move(song));
      }
    }
    int survivingBefore = 0;
    for (int k = 0; k < n; ++k) {
      const int entry = savedOrder[k];
      if (entry < 0 || entry >= n) throw std::runtime_error("the play order leaves the list");
      if (newIndexOf[entry] < 0) continue;
      session.order.push_back(newIndexOf[entry]);
      if (k < savedIndex) ++survivingBefore;
    }
    for (const auto& saved : field(document, "upNext"))
      if (auto song = songFrom(saved, library)) session.upNext.push_back(std::move(song));
    if (session.order.empty()) return Session{};

    const int m = static_cast<int>(session.order.size());
    const bool listSongThere = newIndexOf[savedOrder[savedIndex]] >= 0;
    // When the current list song is gone, the one after it is current, from its start.
    session.index = survivingBefore % m;
    bool keepPosition = listSongThere;
    if (const json& queued = field(document, "queued"); !queued.is_null()) {
      session.queued = songFrom(queued, library);
      keepPosition = session.queued != nullptr;
      if (!session.queued && !session.upNext.empty()) {
        session.queued = session.upNext.front();
        session.upNext.erase(session.upNext.begin());
      } else if (!session.queued && listSongThere) {
        // The list goes on after the song that played before the queued ones.
        session.index = (session.index + 1) % m;
      }
    }
    // A place past a week into a song is damage; it would not even fit the clock's type.
    const auto position = std::chrono::milliseconds(
        wholeNumber<long long>(field(document, "positionMs"), "positionMs"));
    if (keepPosition && position > 0ms && position <= std::chrono::weeks(1))
      session.position = position;
    return session;
  } catch (const json::exception& error) {
    throw std::runtime_error(error.what());
  }
}

Task<void> PlaybackMemory::restore() {
  assertOnLoopThread();
  std::ifstream in(_c.file, std::ios::binary);
  if (!in) co_return;
  std::ostringstream text;
  text << in.rdbuf();
  Session session;
  try {
    session = decode(text.str(), _c.library);
  } catch (const std::exception& error) {
    printDiagnostic(kUnreadable + std::string(error.what()));
    co_return;
  }
  _savedPosition = session.position;
  try {
    auto restoring = _c.engine.restoreSession(std::move(session));
    co_await std::move(restoring);
  } catch (const std::invalid_argument& error) {
    printDiagnostic(kUnreadable + std::string(error.what()));
  }
}

void PlaybackMemory::follow() {
  assertOnLoopThread();
  auto& engine = _c.engine;
  _subscriptions.push_back(
      engine.mediaSession.queue.subscribe([this](const auto&) { _changed(); }));
  _subscriptions.push_back(engine.upNext.subscribe([this](const auto&) { _changed(); }));
  _subscriptions.push_back(engine.shuffled.subscribe([this](bool) { _changed(); }));
  _subscriptions.push_back(engine.nowPlaying.addListener([this] { _changed(); }));
  // A paused song does not move, so this writes nothing until it plays or is sought.
  _timer = currentScheduler().every(kSaveInterval, [this] {
    const auto moved = _c.engine.position.value() - _savedPosition;
    if (moved >= 1s || moved <= -1s) _save();
  });
}

void PlaybackMemory::_changed() {
  // One save for the burst of changes a single operation makes.
  if (_pendingSave) return;
  _pendingSave = currentScheduler().after(Duration::zero(), [this] {
    _pendingSave = TimerHandle();
    _save();
  });
}

void PlaybackMemory::_save() {
  const auto session = _c.engine.savedSession();
  // Nothing was played in this run: whatever the file holds is still the latest.
  if (session.tracks.empty()) return;
  _savedPosition = session.position;
  auto text = encode(session);
  if (_c.write) {
    _c.write(std::move(text));
    return;
  }
  _writes.spawn(_writeInBackground(std::move(text)), "saving the playback state");
}

Task<void> PlaybackMemory::_writeInBackground(std::string text) {
  try {
    auto writing = _writer.write([text = std::move(text)] { return text; });
    co_await std::move(writing);
    _writeFailed = false;
  } catch (const std::exception& error) {
    // Once per run of failures, not every few seconds while the disk stays full.
    if (!_writeFailed)
      printDiagnostic("Could not save the playback state: " + std::string(error.what()));
    _writeFailed = true;
  }
}

void PlaybackMemory::saveBeforeExit() {
  assertOnLoopThread();
  const auto session = _c.engine.savedSession();
  if (session.tracks.empty()) return;
  _savedPosition = session.position;
  if (_c.write) {
    _c.write(encode(session));
    return;
  }
  try {
    platform::writeFileAtomically(_c.file, encode(session));
  } catch (const std::exception& error) {
    printDiagnostic("Could not save the playback state: " + std::string(error.what()));
  }
}

void PlaybackMemory::saveOnTermination() {
  assertOnLoopThread();
  struct Hook {
    PlaybackMemory* memory;
    int signal;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        [](gpointer data) -> gboolean {
          const auto& hook = *static_cast<Hook*>(data);
          hook.memory->saveBeforeExit();
          std::signal(hook.signal, SIG_DFL);
          std::raise(hook.signal);
          return G_SOURCE_REMOVE;
        },
        new Hook{this, signal}, [](gpointer data) { delete static_cast<Hook*>(data); });
  }
}

}  // namespace hv
