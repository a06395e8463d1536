// A test fixture that makes GStreamer players on the real GLib loop and records their events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/platform/audio_player.h"
#include "plugins/media/gst/gst_audio_player.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/loop.h"

namespace hv::test {

using platform::AudioPlayer;
using platform::PlayerError;
using platform::PlayerException;
using platform::ProcessingState;
using namespace std::chrono_literals;

/// Plays in real time into nothing, as a sound card would, after a 16-bit conversion that
/// lets a test read the samples.
inline constexpr const char* kTestSink =
    "audioconvert ! audio/x-raw,format=S16LE ! fakesink name=out sync=true";

/// Everything a player reported, in order.
struct Recorder {
  explicit Recorder(AudioPlayer& player) {
    subscriptions.push_back(player.onStateChanged([this, &player] {
      if (states.empty() || states.back() != player.processingState())
        states.push_back(player.processingState());
    }));
    subscriptions.push_back(
        player.onError([this](const PlayerError& error) { errors.push_back(error); }));
    subscriptions.push_back(player.onDuration([this](Duration d) { durations.push_back(d); }));
    subscriptions.push_back(
        player.onStreamTitle([this](const std::string& title) { titles.push_back(title); }));
  }

  bool saw(ProcessingState state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  std::vector<ProcessingState> states;
  std::vector<PlayerError> errors;
  std::vector<Duration> durations;
  std::vector<std::string> titles;
  std::vector<Subscription> subscriptions;
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { generatedAudio(); }

  void TearDown() override {
    for (auto& player : players) runOnLoop(player->dispose());
    players.clear();
    // Lets queued callbacks of the players' threads run, so nothing outlives the test.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  media::GstAudioPlayer& makePlayer(const std::string& sink = kTestSink) {
    players.push_back(std::make_unique<media::GstAudioPlayer>(platform::PlayerSettings{}, sink));
    return *players.back();
  }

  std::optional<Duration> load(AudioPlayer& player, platform::AudioInput input) {
    return runOnLoop(player.load(std::move(input)));
  }

  /// Iterates the loop for `span` whatever happens.
  static void run(std::chrono::milliseconds span) {
    iterateUntil([] { return false; }, span);
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  std::vector<std::unique_ptr<media::GstAudioPlayer>> players;
};

}  // namespace hv::test
