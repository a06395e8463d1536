// The app's side of the computer link for the network lab, run inside the car's namespace:
// the real registry of computers and its direct connections, pairing with a code, syncing
// and reading a song, saying on standard output what came of each step.
//
//   lab_app FOLDER --relay URL --code CODE [--stun URI]… [--move-file FILE]
//
// Lines: "LOG …" (the play log), "PAIRED name", "CONNECT_MS ms" (pairing done to the first
// hello answered), "SYNCED songs", "READ_MB_PER_S rate" (a whole read), "LANES n" (the
// lanes open after it), "READ bytes" (the song's bytes are in FOLDER/read.bin), "PATH
// direct|relayed|unknown", "STATUS relayed=0|1", "FAILED …". With --move-file, it reads the
// song in halves: after the first it says "HALF", waits for FILE to appear (the test moved
// the car meanwhile), tells the registry the network changed, and reads the rest.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/computer/music_servers.h"
#include "app/library/library.h"
#include "tests/support/loop.h"
#include "tests/webrtc/lab_app_options.h"
#include "tests/webrtc/lab_car.h"
#include "tests/webrtc/path_name.h"

namespace {

using namespace std::chrono_literals;
using namespace hv;

using Options = test::LabAppOptions;

Task<Bytes> readRange(std::shared_ptr<PcConnection> link, std::string track, std::int64_t start,
                      std::int64_t length) {
  ByteStream stream = link->read(std::move(track), start, length);
  co_return co_await stream.readAll();
}

void run(const Options& options, MusicServers& servers, Library& library) {
  const PairedServer computer = test::runOnLoop(servers.pairWithCode(options.code, "Car"), 30s);
  std::cout << "PAIRED " << computer.name << std::endl;
  // From pairing done to the first hello answered on the direct connection.
  const auto paired = std::chrono::steady_clock::now();
  const auto first = servers.connection(computer);
  test::runOnLoop(first->ensureConnected(true), 60s);
  test::runOnLoop(first->hello(), 30s);
  std::cout << "CONNECT_MS "
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - paired)
                   .count()
            << std::endl;
  test::runOnLoop(servers.syncLibrary(computer, true), 60s);
  const auto status = servers.statuses().find(computer.id);
  if (status == servers.statuses().end() || status->second.error)
    throw std::runtime_error("the sync failed: " + (status == servers.statuses().end()
                                                        ? std::string("no status")
                                                        : status->second.error.value_or("")));
  std::cout << "SYNCED " << status->second.songs.value_or(-1) << std::endl;
  if (library.tracks().empty()) throw std::runtime_error("no song came with the sync");
  const auto onComputer = servers.connectionForTrack(*library.tracks().front());
  if (!onComputer) throw std::runtime_error("the song is not on the computer");
  const auto link = onComputer->connection;
  const std::string track = onComputer->ref.trackId;
  std::cout << "PATH " << test::pathName(link->path()) << std::endl;
  std::cout << "STATUS relayed=" << servers.statuses().at(computer.id).relayed << std::endl;

  Bytes song;
  if (options.moveFile.empty()) {
    const auto started = std::chrono::steady_clock::now();
    // With its listed size, as the player reads a song.
    song = test::runOnLoop(readRange(link, track, 0, library.tracks().front()->sizeBytes()), 120s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "READ_MB_PER_S " << static_cast<double>(song.size()) / 1e6 / seconds << std::endl;
    std::cout << "LANES " << link->lanesOpen() << std::endl;
  } else {
    const std::int64_t half = library.tracks().front()->sizeBytes() / 2;
    song = test::runOnLoop(readRange(link, track, 0, half), 60s);
    std::cout << "HALF" << std::endl;
    if (!test::iterateUntil([&] { return std::filesystem::exists(options.moveFile); }, 30s))
      throw std::runtime_error("the car was not moved");
    servers.networkChanged();
    const Bytes rest = test::runOnLoop(readRange(link, track, half, 0), 60s);
    song.insert(song.end(), rest.begin(), rest.end());
    std::cout << "PATH " << test::pathName(link->path()) << std::endl;
  }
  std::ofstream(options.folder / "read.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
  std::cout << "READ " << song.size() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = test::labAppOptions(argc, argv);
  if (!parsed) return 2;
  const Options& options = *parsed;
  return test::runAsLabCar(options,
                           [&](test::LabCar car) { run(options, car.servers, car.library); });
}
