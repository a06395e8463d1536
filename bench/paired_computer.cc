#include "bench/paired_computer.h"

#include <iostream>
#include <stdexcept>

#include "tests/support/loop.h"

namespace hv::bench {

using namespace std::chrono_literals;

PairedComputer::PairedComputer(const std::filesystem::path& music, std::size_t songs,
                               std::chrono::seconds scanLimit)
    : _relay("sqlite:" + (_folder.path() / "relay.db").string()) {
  // The companion looks at its folders as often as it does by default, not as the tests'
  // quick rescans, so that no folder walk competes with what is measured.
  _companion =
      std::make_unique<test::CompanionProcess>(music, _folder.path() / "data", _relay.url(),
                                               std::vector<std::string>{"--rescan-seconds", "60"});
  if (_companion->port() == 0) throw std::runtime_error("the companion did not start");
  const std::string scanned = "harmovia-server library: " + std::to_string(songs) + " songs";
  if (!_companion->process().waitForLine(scanned, scanLimit)) {
    showCompanionLines();
    throw std::runtime_error("the companion did not list " + std::to_string(songs) + " songs");
  }

  _preferences.values["relayUrl"] = _relay.url();
  _servers = std::make_unique<MusicServers>(MusicServers::Collaborators{.preferences = _preferences,
                                                                        .secrets = _secrets,
                                                                        .http = _http,
                                                                        .crypto = _crypto,
                                                                        .relayUrl = _relay.url(),
                                                                        .peers = &_peers,
                                                                        .stunServers = {}});
  _server = test::runOnLoop(_servers->pairWithCode(_companion->showCode(), "Bench"), 30s);
  if (!_companion->waitUntilPaired(test::runOnLoop(_servers->relay().publicKey())))
    throw std::runtime_error("the companion never took the pairing");
}

PairedComputer::~PairedComputer() {
  if (!_servers) return;
  _servers->dropAll();
  _servers.reset();
  // The webrtcbins are taken down on workers; wait for them before the processes go.
  test::iterateUntil([this] { return _peers.running() == 0; }, 5s);
}

void PairedComputer::showCompanionLines() {
  for (const auto& line : _companion->process().lines()) std::cerr << "companion: " << line << "\n";
}

}  // namespace hv::bench
