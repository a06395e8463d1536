/*
 * Builds an audio engine from the class's own players and network clients, and times how long a
 * track takes to start. The waits run the event loop, since the engine's state advances there.
 */
#include "bench/player_engine.h"

#include <glib.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/loop.h"

namespace hv::bench {

using namespace std::chrono_literals;

PlayerEngine::PlayerEngine(Library& library) {
  engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
      .library = library,
      .playerFactory = players,
      .uuids = uuids,
      .http = http,
      .tcp = tcp,
      .playLog = [](const std::string&) {},
  });
}

PlayerEngine::~PlayerEngine() {
  // The engine goes first, while the members it was given still exist. Work it left on the default
  // main context then runs without blocking, for at most 1000 rounds.
  engine.reset();
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool PlayerEngine::playingWithData() const {
  const auto& state = engine->mediaSession.playbackState.value();
  return state.playing && state.processingState == platform::MediaProcessingState::ready &&
         !engine->holdMessage.value();
}

double PlayerEngine::timeToPlay(const TrackRef& track) {
  // Stopping happens before the clock starts, so ending the previous song is not counted.
  test::runOnLoop(engine->stop());
  const auto start = std::chrono::steady_clock::now();
  test::runOnLoop(engine->playTracks({track}), 10s);
  if (!test::iterateUntil([&] { return playingWithData(); }, 10s))
    throw std::runtime_error("the song never played: " + track->path());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace hv::bench
