// The paired-computer side of the program on loopback, for the screens that show it: the
// relay in this process with its clock in the test's hands, a registry of paired computers
// that reaches it over HTTP and makes real direct connections (webrtcbin on 127.0.0.1), and
// computers played by the test at the relay. Needs the default main context to iterate.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/computer/music_servers.h"
#include "app/library/library.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "tests/computer/running_relay.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"

namespace hv::test {

/// A computer as Harmovia Server is one at the relay: it has a key of its own, opens
/// pairing codes, and answers what the app sends it when the test says so.
class PlayedComputer {
 public:
  PlayedComputer(platform::HttpClient& http, const platform::Crypto& crypto,
                 const std::string& relayUrl, std::string name);

  /// Opens `code` at the relay, as showing it does; the computer's identifier is known then.
  void open(const std::string& code);
  /// Every message the computer received and has not answered; the relay sees the
  /// computer now.
  std::vector<nlohmann::json> mail();
  /// Answers the next ping with the number of songs.
  Task<void> answerPing(std::int64_t songs);
  /// Refuses the next offer of a direct connection with `message`, signed as the computer.
  Task<void> refuseOffer(std::string message);
  /// Unpairs every app from the computer's side.
  void unpair(const std::string& appKey);

  const std::string name;
  std::string id;

 private:
  /// Takes what the relay holds for the computer into the inbox.
  Task<void> _poll();
  /// Waits (about ten seconds at most) for a message of `type` from an app, and takes it
  /// out of the inbox.
  Task<nlohmann::json> _next(std::string type);
  Task<void> _reply(const nlohmann::json& message, std::string payload);
  nlohmann::json _call(const char* path, nlohmann::ordered_json body);

  const platform::Crypto& _crypto;
  MemoryStore _preferences;
  MemorySecrets _secrets;
  RelayClient _client;
  std::vector<nlohmann::json> _inbox;
};

class ComputersWorld {
 public:
  /// The registry files the computers' songs into `library`.
  explicit ComputersWorld(Library& library);
  /// Waits until the direct connections' webrtcbins are gone.
  ~ComputersWorld();

  MusicServers& servers() { return *_servers; }
  /// A computer at this relay.
  std::unique_ptr<PlayedComputer> computer(std::string name);
  /// What a computer says when it turns down the first sync.
  static constexpr const char* kBusy = "Harmovia Server is busy.";

  /// Pairs with `computer` as the pairing page does, under the name `deviceName`, and lets
  /// the computer turn down the first sync.
  PairedServer pair(PlayedComputer& computer, const std::string& deviceName = "Car");
  /// The computer turns down the sync that pairing started; waits until it has ended. A
  /// test ends every sync before the registry goes: it may not go while a sync waits for
  /// the computer's answer.
  void endFirstSync(PlayedComputer& computer);
  /// A registry made afresh on what the last one stored: no computer has a status yet.
  void restart();
  /// Moves the relay's clock on by `seconds`: a computer not seen meanwhile is offline.
  void passRelayTime(std::int64_t seconds) { _relayNow += seconds; }
  /// Points the registry at a relay that refuses every connection, or back at this one.
  void relayReachable(bool reachable);
  /// This device's key at the relay.
  std::string appKey();

  const platform::SodiumCrypto crypto;
  TempFolder folder;

 private:
  std::unique_ptr<MusicServers> _make();

  Library& _library;
  std::int64_t _relayNow = systemUnixSeconds();
  RunningRelay _relay{(folder.path() / "relay.db").string(), crypto, _relayNow};
  platform::SoupHttpClient _http;
  MemoryStore _preferences;
  MemorySecrets _secrets;
  webrtc::GstPeerConnectionFactory _peers{{"127.0.0.1"}};
  std::unique_ptr<MusicServers> _servers;
};

}  // namespace hv::test
