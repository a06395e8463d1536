// MusicServers: the computers this device is paired with, as the rest of the program sees
// them. Pairs from a one-time code, tests and removes computers, and coordinates the parts
// that do the rest: the stored list and statuses, the relay's mailbox, the signed exchange,
// the direct connections and the sync of each computer's songs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/computer_connections.h"
#include "app/computer/computer_sync.h"
#include "app/computer/pair_code.h"
#include "app/computer/paired_server.h"
#include "app/computer/pc_connection.h"
#include "app/computer/poster/ice_server_list.h"
#include "app/computer/protocol/stun_servers.h"
#include "app/computer/relay_client.h"
#include "app/computer/relay_signalling.h"
#include "app/computer/signed_exchange.h"
#include "app/computer/stored_computers.h"
#include "app/library/pc_track_ref.h"
#include "app/platform/peer_connection.h"

namespace hv {

class Library;

/// One for the process, made at start-up; the music servers section listens to it. Loop
/// thread only.
class MusicServers : public ChangeNotifier {
 public:
  static constexpr const char* kServersKey = StoredComputers::kServersKey;
  /// Where stored computers that could not be read are kept (see `StoredComputers`).
  static constexpr const char* kSetAsideKey = StoredComputers::kSetAsideKey;
  /// Prefix of the setting that keeps a computer's last synced library version.
  static constexpr std::string_view kLibraryVersionPrefix = ComputerSync::kLibraryVersionPrefix;
  /// Prefix of a computer's web source in the library (its songs).
  static constexpr std::string_view kSourcePrefix = PcTrackRef::kScheme;
  /// The code shown in the sentence for text that is no code.
  static constexpr std::string_view kSampleCode = PairCode::kSample;

  struct Collaborators {
    platform::PreferencesStore& preferences;
    platform::SecretStore& secrets;
    platform::HttpClient& http;
    const platform::Crypto& crypto;
    std::string relayUrl = builtInRelayUrl();
    std::function<std::int64_t()> unixSeconds = systemUnixSeconds;
    std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
    /// Makes the direct connections; none in a build without them.
    platform::PeerConnectionFactory* peers = nullptr;
    std::vector<std::string> stunServers = link::stunServers();
    std::function<void(const std::string&)> playLog = [](const std::string&) {};
    /// Keeps the device key while no secret service answers; none keeps it for the run.
    std::filesystem::path deviceKeyFile{};
  };

  /// Shown on a computer's row when the relay no longer knows this device: its key was
  /// lost, so the relay cannot tell this device paired with anything.
  static std::string forgottenDevice(const std::string& name) {
    return StoredComputers::forgottenDevice(name);
  }
  /// What a sync shows when it failed for a reason that is not the computer link's.
  static std::string syncFailed(const std::string& name) { return ComputerSync::syncFailed(name); }

  /// Reads "musicServers" entry by entry: a damaged entry is set aside (`kSetAsideKey`) with
  /// one diagnostic line, and the others are read all the same.
  explicit MusicServers(Collaborators collaborators);
  ~MusicServers();

  /// The library whose songs of a computer go with it; none until start-up attaches it.
  void attachLibrary(Library& songs);
  RelayClient& relay();

  std::vector<PairedServer> servers() const;
  std::optional<PairedServer> serverById(const std::string& id) const;
  /// The status of each computer that has one; the screens show the others as being checked.
  const std::map<std::string, ServerStatus>& statuses() const;

  /// The 16 characters of a pairing code, or none when the text is no code. A pairing link
  /// with the code in its "code" parameter counts as the code. Any thread.
  static std::optional<std::string> normalizePairCode(std::string_view text);
  /// Without control characters, trimmed, at most 60 characters. Any thread.
  static std::string cleanDeviceName(std::string_view text) { return hv::cleanDeviceName(text); }

  /// Pairs with the computer that shows `code`, after checking that the computer answering
  /// saw the same code. A pairing link that names a relay pairs through that relay, which
  /// is kept as "relayUrl" once pairing worked; a relay that is not "https://" (or
  /// "http://" on a loopback address) is refused with `kRelayNotAccepted`. `deviceName` is what the
  /// computer will call this device.
  Task<PairedServer> pairWithCode(std::string code, std::string deviceName);
  /// Asks the relay which computers are online and still paired. Failures only reach the
  /// diagnostics.
  Task<void> refreshStatus();
  /// Pings the computer through the relay and gives the number of songs it reports.
  Task<std::int64_t> testConnection(PairedServer server);
  /// Brings the computer's songs into the library: the list is fetched when its version
  /// changed, the songs are missing, or `force`. Never raises: a failure becomes the
  /// computer's status error.
  Task<void> syncLibrary(PairedServer server, bool force = false);
  /// Refreshes the statuses, then syncs each computer that is online, one after the other.
  Task<void> syncAll();
  /// Starts work on the computers (a refresh, a sync, a removal, a test) owned by the
  /// registry: it ends when the registry goes, never outlives it.
  void spawn(Task<void> work, std::string what);

  /// The direct connection to a paired computer, made on first use and kept until the
  /// computer is removed.
  std::shared_ptr<PcConnection> connection(const PairedServer& server);
  struct TrackOnComputer {
    std::shared_ptr<PcConnection> connection;
    PcTrackRef ref;
  };
  /// The connection a computer's song plays through, or none when the track is no computer
  /// song or its computer is no longer paired.
  std::optional<TrackOnComputer> connectionForTrack(const Track& track);
  /// Sends `payload` signed to the computer and gives its answer once its key, signature
  /// and session check out.
  Task<nlohmann::json> exchangeSigned(PairedServer server, std::string session,
                                      nlohmann::ordered_json payload);
  /// Open connections are checked before their next use, failed ones retried at once.
  void networkChanged();
  /// Drops every connection ("recovering playback").
  void dropAll();
  /// The last error a computer sent, when it came at most 20 s ago.
  std::optional<std::string> recentPcServerError() const;
  void clearRecentPcServerError();

  /// Unpairs a computer and removes its songs; the relay is told last, and its failure does
  /// not undo the removal. A sync of that computer still running ends and writes nothing.
  Task<void> remove(PairedServer server);

 private:
  Task<PairedServer> _pairWith(std::string code, std::string name);
  Task<nlohmann::json> _claim(const std::string& code, const std::string& name);
  Task<void> _unpairOnRelay(std::string id);
  Task<void> _dropRemovedSources();
  void _connectedThrough(const PairedServer& server, platform::ConnectedPath path);

  platform::PreferencesStore& _preferences;
  const platform::Crypto& _crypto;
  std::function<std::chrono::system_clock::time_point()> _now;
  RelayClient _relay;
  IceServerList _ice;
  StoredComputers _computers;
  RelaySignalling _signalling;
  SignedExchange _signed;
  ComputerConnections _connections;
  ComputerSync _sync;
  // Last, so running work ends before the members it uses go.
  TaskScope _work;
};

}  // namespace hv
