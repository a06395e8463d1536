// A computer paired with this process as the app pairs with one: a relay and a companion as
// child processes on loopback, and the app's MusicServers on webrtcbin peers that gather on
// 127.0.0.1 without STUN.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/async/glib_scheduler.h"
#include "app/computer/music_servers.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "tests/companion/companion_process.h"
#include "tests/computer/relay_process.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"

namespace hv::bench {

class PairedComputer {
 public:
  /// Starts the relay and a companion over `music`, waits for its first scan to list
  /// `songs` (at most `scanLimit`), then pairs with its shown code. Throws
  /// std::runtime_error when a step does not happen.
  PairedComputer(const std::filesystem::path& music, std::size_t songs,
                 std::chrono::seconds scanLimit);
  ~PairedComputer();
  PairedComputer(const PairedComputer&) = delete;
  PairedComputer& operator=(const PairedComputer&) = delete;

  MusicServers& servers() { return *_servers; }
  const PairedServer& server() const { return _server; }
  std::shared_ptr<PcConnection> connection() { return _servers->connection(_server); }
  /// The companion's lines so far, on standard error, for a run that went wrong.
  void showCompanionLines();

 private:
  test::TempFolder _folder;
  GLibScheduler _scheduler;
  SchedulerScope _scope{_scheduler};
  test::RelayProcess _relay;
  std::unique_ptr<test::CompanionProcess> _companion;
  platform::SodiumCrypto _crypto;
  platform::SoupHttpClient _http;
  webrtc::GstPeerConnectionFactory _peers{{"127.0.0.1"}};
  test::MemoryStore _preferences;
  test::MemorySecrets _secrets;
  std::unique_ptr<MusicServers> _servers;
  PairedServer _server;
};

}  // namespace hv::bench
