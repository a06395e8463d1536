// The engine on virtual time, with scripted players and probes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "app/playback/audio_handler.h"
#include "tests/playback/fake_audio_player.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"

namespace hv::test {

using namespace std::chrono_literals;

/// Answers HEAD and GET when `up`; fails like a dead network otherwise. The engine's probe
/// limits run on the virtual clock, which a real client on loopback cannot follow.
class ScriptedHttp final : public platform::HttpClient {
 public:
  bool up = false;
  std::vector<std::string> asked;
  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    asked.push_back(request.method + " " + request.url);
    if (!up) throw platform::HttpError("Network is unreachable");
    platform::HttpResponse response;
    response.status = 200;
    co_return response;
  }
};

class ScriptedTcp final : public platform::TcpConnector {
 public:
  bool up = false;
  Task<void> connect(std::string, int, Duration) override {
    if (!up) throw platform::HttpError("Network is unreachable");
    co_return;
  }
};

/// The web source's word on each address: listed ones as given, any other silent (no
/// answer at all, as in a dead zone).
class ScriptedWeb final : public WebLink {
 public:
  std::map<std::string, WebAnswer> answers;
  std::vector<std::string> asked;
  Task<WebAnswer> answer(std::string url) override {
    asked.push_back(url);
    const auto found = answers.find(url);
    co_return found == answers.end() ? WebAnswer{} : found->second;
  }
  /// The songs each call was asked to read, and where to hand what was read.
  std::vector<std::vector<TrackRef>> readsAsked;
  std::vector<DetailsFound> readers;
  Task<void> readDetails(std::vector<TrackRef> songs, DetailsFound found) override {
    readsAsked.push_back(std::move(songs));
    readers.push_back(std::move(found));
    co_return;
  }
};

class CountingUuids final : public platform::UuidGenerator {
 public:
  std::string v4() override { return "id-" + std::to_string(++_count); }

 private:
  int _count = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
        .library = library,
        .playerFactory = players,
        .uuids = uuids,
        .http = http,
        .tcp = tcp,
        .playLog = [this](const std::string& line) { log.push_back(line); },
    });
  }
  ~EngineTest() override { engine.reset(); }

  static std::vector<TrackRef> songs(int n, const std::string& prefix = "/music/",
                                     std::int64_t durationMs = 240'000) {
    std::vector<TrackRef> list;
    for (int i = 0; i < n; ++i) {
      Track::Fields fields;
      fields.path = prefix + std::to_string(i) + ".mp3";
      fields.title = "Song " + std::to_string(i);
      fields.durationMs = durationMs;
      list.push_back(std::make_shared<const Track>(std::move(fields)));
    }
    return list;
  }

  void run(Task<void> task, Duration limit = 10min) {
    runVirtual(scheduler, std::move(task), limit);
  }
  void wait(Duration span) { scheduler.runFor(span); }

  std::string playing() const {
    return engine->nowPlaying.value() ? engine->nowPlaying.value()->path() : "";
  }
  FakeAudioPlayer& heard() const { return *players.lastLoader; }
  const platform::MediaPlaybackState& state() const {
    return engine->mediaSession.playbackState.value();
  }
  std::vector<std::string> queueIds() const {
    std::vector<std::string> ids;
    for (const auto& item : engine->mediaSession.queue.value()) ids.push_back(item.id);
    return ids;
  }
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }

  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
  FakeAudioPlayerFactory players;
  CountingUuids uuids;
  ScriptedHttp http;
  ScriptedTcp tcp;
  NoTags tags;
  Library library{tags, "/dev/null/library.json"};
  std::vector<std::string> log;
  std::unique_ptr<HarmoviaAudioHandler> engine;
};

}  // namespace hv::test
