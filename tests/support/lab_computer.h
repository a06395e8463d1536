// A network lab with the relay and coturn on its public network and Harmovia Server at
// home, for the app's registry of computers to reach from the car: each a process in its
// namespace. Root only (`NetLab`).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/net_lab.h"
#include "tests/support/temp_folder.h"

namespace hv::test {

/// The programs a lab with a computer runs.
struct LabPrograms {
  std::string relay;
  std::string companion;
  /// The lab app program (tests/webrtc/lab_app.cc).
  std::string app;
};

/// One lab (the car behind `carNat`, on a cable like `carLink`), coturn, and a companion's
/// music folder with one song of about `songBytes`.
class LabWithComputer {
 public:
  static constexpr const char* kRelayUrl = "http://198.51.100.2:8790/harmovia/api";

  LabWithComputer(NetLab::Nat carNat, LabPrograms programs, std::size_t songBytes = 4 << 20,
                  std::optional<NetLab::CarLink> carLink = std::nullopt);

  /// The bytes of the companion's song.
  std::string song() const;
  /// The companion's song file, which a test may replace before the companion starts.
  std::filesystem::path songFile() const { return _music() / "Jazz/01.mp3"; }
  /// (Re)starts the relay, offering the lab's coturn or not; one at a time, on one database.
  void startRelay(bool offerTurn);
  /// (Re)starts Harmovia Server at home; its data is kept across restarts. Waits until its
  /// page listens and its song is read.
  void startCompanion();
  /// A new code, as `harmovia-server pair` prints it at home.
  std::string code();
  /// Starts the app in the car, in a folder of its own, with a new code and `extra` options;
  /// its lines are its output and its errors (diagnostics). `program` stands in for the lab
  /// app program when given (one that takes the same options).
  std::unique_ptr<ChildProcess> startApp(const std::vector<std::string>& extra = {},
                                         const std::string& program = {});
  /// What the last app read of the song.
  std::string readByApp() const;

  TempFolder folder;
  NetLab lab;
  LabTurnServer turn;
  std::unique_ptr<ChildProcess> relay;
  std::unique_ptr<ChildProcess> companion;

 private:
  std::filesystem::path _music() const { return folder.path() / "music"; }

  LabPrograms _programs;
  std::string _pagePort;
  std::filesystem::path _lastApp;
  int _apps = 0;
};

/// Every line of `process`, one per line, for failure messages.
std::string allLinesOf(const ChildProcess& process);

}  // namespace hv::test
