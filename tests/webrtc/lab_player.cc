// The app playing a computer's song in the network lab, run inside the car's namespace: the
// real registry of computers and the engine on real GStreamer players (rendering to a fake
// sink that keeps time), saying on standard output what came of each step.
//
//   lab_player FOLDER --relay URL --code CODE --stun URI --move-file FILE [--heard yes|no]
//
// It pairs, syncs and plays the computer's one song; once it plays it says "PLAYING
// seconds" and waits for FILE to appear (the test moved the car meanwhile). Then, unless
// `--heard no` (a move the system does not report, as behind a second NAT with the same
// address), it tells the registry the network changed, and as a listener who skips ahead it
// seeks to 20 s, which needs the song's bytes from there over the network. Lines: "LOG …"
// (the play log), "STATE playing=0|1 held=0|1 seconds" at each change after the move,
// "HELD seconds" (the hold was shown), "CONTINUED seconds" (playing again, the hold gone),
// "LATER seconds" (two seconds after), "PATH direct|relayed|unknown", "FAILED …".
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/computer/music_servers.h"
#include "app/computer/playback_computers.h"
#include "app/library/library.h"
#include "app/platform/desktop/glib_uuid_generator.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "app/playback/audio_handler.h"
#include "plugins/media/gst/gst_audio_player_factory.h"
#include "tests/support/loop.h"
#include "tests/webrtc/lab_app_options.h"
#include "tests/webrtc/lab_car.h"
#include "tests/webrtc/path_name.h"

namespace {

using namespace std::chrono_literals;
using namespace hv;

constexpr auto kSeekTo = 20s;

using Options = test::LabAppOptions;

double seconds(Duration at) {
  return std::chrono::duration<double>(at).count();
}

void play(const Options& options, MusicServers& servers, Library& library,
          HarmoviaAudioHandler& engine) {
  const PairedServer computer = test::runOnLoop(servers.pairWithCode(options.code, "Car"), 30s);
  test::runOnLoop(servers.syncLibrary(computer, true), 60s);
  if (library.tracks().empty()) throw std::runtime_error("no song came with the sync");
  const auto isPlaying = [&] { return engine.mediaSession.playbackState.value().playing; };
  const auto position = [&] { return seconds(engine.position.value()); };

  test::runOnLoop(engine.playTracks({library.tracks().front()}), 30s);
  if (!test::iterateUntil([&] { return isPlaying() && position() > 2; }, 30s))
    throw std::runtime_error("the song did not play");
  std::cout << "PLAYING " << position() << std::endl;
  if (!test::iterateUntil([&] { return std::filesystem::exists(options.moveFile); }, 30s))
    throw std::runtime_error("the car was not moved");

  // A read on the dead path is given up after two seconds of silence, not the real
  // fifteen, so the held case does not wait out the whole limit.
  servers.connection(computer)->setLimits({.stall = {.checkEvery = 250ms, .limit = 2s}});
  if (options.heard) servers.networkChanged();
  bool held = false;
  std::optional<std::pair<bool, bool>> state;
  const auto watch = [&] {
    const std::pair<bool, bool> now{isPlaying(), engine.holdMessage.value().has_value()};
    if (state != now)
      std::cout << "STATE playing=" << now.first << " held=" << now.second << " " << position()
                << std::endl;
    state = now;
    if (!held && now.second) {
      held = true;
      std::cout << "HELD " << position() << std::endl;
    }
  };
  const auto heldSeen = engine.holdMessage.subscribe([&](const auto&) { watch(); });
  const auto stateSeen = engine.mediaSession.playbackState.subscribe([&](const auto&) { watch(); });
  try {
    test::runOnLoop(engine.seek(kSeekTo), 60s);
  } catch (const std::exception& error) {
    // The seek's read may give way to the hold.
    std::cout << "LOG the seek ended: " << error.what() << std::endl;
  }
  const bool continued = test::iterateUntil(
      [&] {
        watch();
        return isPlaying() && !engine.holdMessage.value() && position() >= seconds(kSeekTo);
      },
      90s);
  if (!continued) throw std::runtime_error("the song did not continue");
  std::cout << "CONTINUED " << position() << std::endl;
  test::iterateUntil([] { return false; }, 2s);
  std::cout << "LATER " << position() << std::endl;
  std::cout << "PATH " << test::pathName(servers.connection(computer)->path()) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = test::labAppOptions(argc, argv);
  if (!parsed) return 2;
  const Options& options = *parsed;
  return test::runAsLabCar(options, [&](test::LabCar car) {
    platform::GioTcpConnector tcp;
    platform::GLibUuidGenerator uuids;
    media::GstAudioPlayerFactory players{"fakesink sync=true"};
    HarmoviaAudioHandler engine(HarmoviaAudioHandler::Collaborators{.library = car.library,
                                                                    .playerFactory = players,
                                                                    .uuids = uuids,
                                                                    .http = car.http,
                                                                    .tcp = tcp,
                                                                    .playLog = test::printPlayLog});
    engine.setServers(std::make_shared<PlaybackComputers>(car.servers));
    std::exception_ptr failure;
    try {
      play(options, car.servers, car.library, engine);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    // Stopped whether the story went well or not, so no player outlives its computer.
    try {
      test::runOnLoop(engine.stop(), 10s);
    } catch (const std::exception& error) {
      std::cout << "LOG stopping: " << error.what() << std::endl;
    }
    car.servers.dropAll();
    if (failure) std::rethrow_exception(failure);
  });
}
