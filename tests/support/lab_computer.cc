/*
 * Lays out the files and command lines for a relay, a home companion and car apps, and starts them
 * as child processes on the lab's hosts. The constructor writes the song and the TURN secret file.
 * startRelay and startCompanion return once a known line of output has appeared, or throw with the
 * output so far. startApp asks for a fresh code, which needs a running relay and the page port
 * that startCompanion parsed, so both must be started before an app.
 */
#include "tests/support/lab_computer.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tests/support/fixture_songs.h"
#include "tests/support/net_lab_peers.h"

namespace hv::test {

using namespace std::chrono_literals;
using Host = NetLab::Host;

namespace {

// A file that cannot be opened gives an empty string, not an error, so readByApp() returns no
// bytes while the app has written nothing.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string allLinesOf(const ChildProcess& process) {
  std::string text;
  for (const auto& line : process.lines()) text += "\n  " + line;
  return text;
}

LabWithComputer::LabWithComputer(NetLab::Nat carNat, LabPrograms programs, std::size_t songBytes,
                                 std::optional<NetLab::CarLink> carLink)
    : lab(carNat, carLink),
      turn(lab, NetLabPeers::kSecret, folder.path()),
      _programs(std::move(programs)) {
  const auto file = songFile();
  writeSongFile(file, "So What", "Miles Davis", "Kind of Blue");
  // Noise after the frames: a song of some size that no compression makes smaller.
  std::string padding(songBytes, '\0');
  // The fixed seed gives the same noise on each run, so a failure can be repeated with the same
  // song.
  std::mt19937 random(7);
  for (auto& byte : padding) byte = static_cast<char>(random());
  std::ofstream(file, std::ios::binary | std::ios::app) << padding;
  std::ofstream(folder.path() / "turn.secret") << NetLabPeers::kSecret << "\n";
}

std::string LabWithComputer::song() const {
  return fileText(songFile());
}

void LabWithComputer::startRelay(bool offerTurn) {
  // The old relay goes first, because the new one uses the same port and database file.
  relay.reset();
  std::vector<std::string> options = {"--listen", "198.51.100.2:8790", "--db",
                                      "sqlite:" + (folder.path() / "relay.db").string()};
  if (offerTurn)
    options.insert(options.end(),
                   {"--turn", turn.uri("udp"), "--turn", turn.uri("tcp"), "--turn-secret-file",
                    (folder.path() / "turn.secret").string(), "--turn-lifetime", "600"});
  relay = lab.start(Host::server, _programs.relay, options, ChildProcess::Lines::outputAndErrors);
  if (!relay->waitForLine("harmovia-relay listening on", 20s))
    throw std::runtime_error("the relay did not start" + allLinesOf(*relay));
}

void LabWithComputer::startCompanion() {
  companion.reset();
  companion =
      lab.start(Host::home, "/usr/bin/env",
                {"HARMOVIA_STUN_SERVERS=" + turn.stunUri(), _programs.companion, "--music",
                 _music().string(), "--data", (folder.path() / "companion").string(), "--relay",
                 kRelayUrl, "--name", "Den PC", "--port", "0", "--rescan-seconds", "1"},
                ChildProcess::Lines::outputAndErrors);
  const std::string prefix = "harmovia-server page on http://127.0.0.1:";
  const auto line = companion->waitForLine(prefix, 20s);
  if (!line) throw std::runtime_error("the companion did not start" + allLinesOf(*companion));
  // Keeps what stands between the prefix and the line's last character: a rest of "45123/" gives
  // "45123".
  _pagePort = line->substr(prefix.size(), line->size() - prefix.size() - 1);
  if (!companion->waitForLine("harmovia-server library: 1 songs", 20s))
    throw std::runtime_error("the companion did not read its song" + allLinesOf(*companion));
}

std::string LabWithComputer::code() {
  auto pair =
      lab.start(Host::home, _programs.companion,
                {"pair", "--port", _pagePort, "--data", (folder.path() / "companion").string()});
  // The companion asks the relay for the code; it may wait up to 20 s for it.
  pair->waitForExit(25s);
  // The printed line decides, not the exit status. This process is started with its standard
  // output alone being read, so an error message cannot be mistaken for the code.
  if (pair->lines().empty()) throw std::runtime_error("no code was printed" + allLinesOf(*pair));
  return pair->lines().front();
}

std::unique_ptr<ChildProcess> LabWithComputer::startApp(const std::vector<std::string>& extra,
                                                        const std::string& program) {
  const auto appFolder = folder.path() / ("app" + std::to_string(++_apps));
  std::filesystem::create_directories(appFolder);
  std::vector<std::string> arguments = {
      appFolder.string(), "--relay", kRelayUrl, "--code", code(), "--stun", turn.stunUri()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  // Set after code() has succeeded: if that throws, readByApp() still reads the previous app's
  // folder.
  _lastApp = appFolder;
  return lab.start(Host::car, program.empty() ? _programs.app : program, arguments,
                   ChildProcess::Lines::outputAndErrors);
}

std::string LabWithComputer::readByApp() const {
  return fileText(_lastApp / "read.bin");
}

}  // namespace hv::test
