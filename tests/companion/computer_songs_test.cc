// A computer's songs in the app from end to end: the relay and Harmovia Server as processes
// of their own, the app's registry on real webrtcbin peers, the engine on real GStreamer
// players, the download-ahead cache and the cover lookup wired as start-up wires them.
// Pairing and the first sync, playing and seeking, the next songs downloaded ahead, the
// album's cover, a companion that dies in the middle of a song and comes back, and a song
// removed on the computer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "app/async/glib_scheduler.h"
#include "app/computer/music_servers.h"
#include "app/computer/playback_computers.h"
#include "app/library/library.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/desktop/glib_uuid_generator.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/playback/audio_handler.h"
#include "app/playback/prefetch_cache.h"
#include "plugins/media/gst/gst_audio_player_factory.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "tests/companion/companion_process.h"
#include "tests/library/tag_bytes.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAlbum = "Low Water";
constexpr const char* kOtherAlbum = "Side B";
const std::vector<std::string> kTitles = {"Ebb", "Flood", "Slack", "Neap"};
// Starts as a JPEG does: the computer sends nothing that is not a picture.
const std::string kCover = "\xFF\xD8\xFF\xE0 the cover of Low Water, as the computer keeps it";

// The 40 s test MP3 under a tag of its own, so each song has its own title and place.
void writeSong(const fs::path& path, const std::string& title, const std::string& album,
               int number) {
  using namespace tag_bytes;
  const Bytes mp3 = readFile(generatedAudio().longMp3);
  Bytes bytes =
      id3Tag(3, id3Frame(3, "TIT2", latin1Body(title)) + id3Frame(3, "TPE1", latin1Body("Tide")) +
                    id3Frame(3, "TALB", latin1Body(album)) +
                    id3Frame(3, "TRCK", latin1Body(std::to_string(number))));
  // Copies the audio from behind the fixture's own tag. The file then carries only the tag built
  // here, and no reader can come upon the fixture's title instead.
  bytes.insert(bytes.end(), mp3.begin() + static_cast<std::ptrdiff_t>(id3Size(mp3)), mp3.end());
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The file
  // is complete when the function returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class ComputerSongsTest : public ::testing::Test {
 protected:
  // The songs must be on disk before `startCompanion`, which waits for the companion to report
  // exactly five: the four titles of one album and the single song of the other.
  ComputerSongsTest() {
    generatedAudio();  // also starts GStreamer
    for (std::size_t i = 0; i < kTitles.size(); ++i)
      writeSong(music / "Tide" / kAlbum / (kTitles[i] + ".mp3"), kTitles[i], kAlbum,
                static_cast<int>(i + 1));
    writeSong(music / "Tide" / kOtherAlbum / "Undertow.mp3", "Undertow", kOtherAlbum, 1);
    std::ofstream(music / "Tide" / kAlbum / "cover.jpg", std::ios::binary) << kCover;
    startCompanion();
    fs::create_directories(folder.path() / "app");
    preferences.values["relayUrl"] = relay.url();
  }

  // The order matters. The engine works through `*servers`, so it is stopped on the loop and freed
  // while the registry still exists. Only then are the connections dropped and the registry freed,
  // and last comes the wait for the peers, because the factory must outlive the peers it made.
  ~ComputerSongsTest() override {
    if (HasFailure()) {
      for (const auto& line : log) std::cout << "play log: " << line << "\n";
      if (companion)
        for (const auto& line : companion->process().lines())
          std::cout << "companion: " << line << "\n";
    }
    if (engine) runOnLoop(engine->stop());
    engine.reset();
    servers->dropAll();
    servers.reset();
    // The webrtcbins are taken down on workers; the test waits for them.
    iterateUntil([this] { return peers.running() == 0; }, 5s);
  }

  // Starts the companion, or starts it again after `killCompanion`. The old process object goes
  // first, so two never share the data folder. The expected count is fixed at five, so this can't
  // be called once a test has removed a song. The assertion leaves only this method: a caller runs
  // on after a failure.
  void startCompanion() {
    companion.reset();
    // The same data folder each time. It is what lets a restarted companion be the computer the
    // app already paired with.
    companion = std::make_unique<CompanionProcess>(music, folder.path() / "data", relay.url());
    ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 5 songs", 30s));
  }
  // SIGKILL can't be caught, so the companion has no chance to close its connection or say
  // goodbye. The app has to notice the loss by itself.
  void killCompanion() {
    ::kill(companion->process().pid(), SIGKILL);
    companion->process().waitForExit(5s);
  }

  // Start-up's wiring of the computers into the library, the engine, the covers and the
  // download-ahead cache.
  void startApp() {
    runOnLoop(metadata->init());
    // The engine and the registry write to the same `log`, in the order things happen. `logged`
    // searches it, and the destructor prints it when a test has failed.
    engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
        .library = library,
        .playerFactory = players,
        .uuids = uuids,
        .http = http,
        .tcp = tcp,
        .playLog = [this](const std::string& line) { log.push_back(line); },
        .lookup = metadata,
    });
    servers->attachLibrary(library);
    engine->setServers(std::make_shared<PlaybackComputers>(*servers));
    // With the online lookup off, the cover has to come through `computerCoverArt` below.
    metadata->onlineLookup = false;
    metadata->computerCoverArt = [this](TrackRef song) {
      return computerCover(*servers, std::move(song));
    };
    runOnLoop(prefetch->init());
    // This hook and the cover hook above reach the registry through `this` at the time of the
    // call, so neither may be called after the destructor has reset `servers`.
    prefetch->readStream = [this](TrackRef song) {
      return wholeComputerSong(*servers, std::move(song));
    };
    engine->setPrefetch(prefetch);
    engine->setPrefetchNext(true);
  }

  // Waits for both sides. The app is done when the relay has accepted the code, but the companion
  // learns of the new device in its own time, and it is recognised there by the app's public key.
  PairedServer pair() {
    const PairedServer paired = runOnLoop(servers->pairWithCode(companion->showCode(), "Car"), 30s);
    EXPECT_TRUE(companion->waitUntilPaired(runOnLoop(servers->relay().publicKey())));
    return paired;
  }
  // Both conditions are needed. A computer with no status yet, or one that has no song count,
  // hasn't finished a sync, and a count may stand while another sync is still running.
  bool firstSyncDone(const PairedServer& server) const {
    const auto status = servers->statuses().find(server.id);
    return status != servers->statuses().end() && status->second.songs && !status->second.syncing;
  }
  PairedServer pairAndSync() {
    const PairedServer paired = pair();
    EXPECT_TRUE(iterateUntil([&] { return firstSyncDone(paired); }, 60s));
    return paired;
  }
  // Does `work` and gives every progress text shown meanwhile.
  template <class Work>
  auto watchingProgress(std::vector<std::string>& shown, Work work) {
    // Listeners run on every change of a status, not only of its text, so a text equal to the last
    // one is left out. The same text counts again if another came between. The subscription ends
    // with this function, after `work` has returned.
    auto subscription = servers->addListener([&] {
      for (const auto& [id, status] : servers->statuses())
        if (status.progress && (shown.empty() || shown.back() != *status.progress))
          shown.push_back(*status.progress);
    });
    return work();
  }
  std::vector<std::string> sync(const PairedServer& server, bool force = false) {
    std::vector<std::string> shown;
    watchingProgress(shown, [&] { runOnLoop(servers->syncLibrary(server, force), 60s); });
    return shown;
  }
  // Gives an empty list when no album has this title, which is how the removal test sees that an
  // album is gone.
  std::vector<TrackRef> albumSongs(const std::string& title) {
    for (const auto& album : library.index()->albums())
      if (album->title == title) return album->tracks;
    return {};
  }
  std::string playing() const {
    return engine->nowPlaying.value() ? engine->nowPlaying.value()->title() : "";
  }
  bool isPlaying() const { return engine->mediaSession.playbackState.value().playing; }
  bool logged(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  }

  // Members are destroyed from the last to the first, so the scheduler and its scope outlive
  // everything that may still have work waiting on them, and the temporary folder outlives the
  // relay and the companion that use it.
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  TempFolder folder;
  fs::path music = folder.path() / "Music";
  RelayProcess relay{"sqlite:" + (folder.path() / "relay.db").string()};
  std::unique_ptr<CompanionProcess> companion;

  const platform::SodiumCrypto crypto;
  platform::SoupHttpClient http;
  platform::GioTcpConnector tcp;
  platform::GLibUuidGenerator uuids;
  MemoryStore preferences;
  MemorySecrets secrets;
  // Only loopback is offered here and no STUN server is named below, so the app and the companion
  // connect within this machine.
  webrtc::GstPeerConnectionFactory peers{{"127.0.0.1"}};
  std::vector<std::string> log;
  std::unique_ptr<MusicServers> servers =
      std::make_unique<MusicServers>(MusicServers::Collaborators{
          .preferences = preferences,
          .secrets = secrets,
          .http = http,
          .crypto = crypto,
          .peers = &peers,
          .stunServers = {},
          .playLog = [this](const std::string& line) { log.push_back(line); },
      });
  NoTags tags;
  Library library{tags, folder.path() / "app" / Library::kCacheFileName};
  std::shared_ptr<MetadataLookup> metadata = std::make_shared<MetadataLookup>(
      MetadataLookup::Collaborators{.http = http, .coverDirectory = folder.path() / "app/covers"});
  std::shared_ptr<PrefetchCache> prefetch = std::make_shared<PrefetchCache>(
      PrefetchCache::Collaborators{.http = http, .temporaryDirectory = folder.path() / "app"});
  // `sync=true` makes the sink follow the clock as a sound card would, while the audio is thrown
  // away. Without it a song would run through at once, and the position checks in these tests
  // would mean nothing.
  media::GstAudioPlayerFactory players{"fakesink sync=true"};
  std::unique_ptr<HarmoviaAudioHandler> engine;
};

TEST_F(ComputerSongsTest, PairedSyncedPlayedSeekedDownloadedAheadAndCovered) {
  startApp();
  // Pairing starts the first sync.
  std::vector<std::string> shown;
  const PairedServer computer = watchingProgress(shown, [&] {
    const PairedServer paired = pair();
    EXPECT_TRUE(iterateUntil([&] { return firstSyncDone(paired); }, 60s));
    return paired;
  });
  const std::vector<std::string> expected = {
      "Connecting directly to " + computer.name + "…", "Connected. Asking for the song list…",
      "Getting the song list… 5 of 5", "Adding 5 songs to your library…"};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(servers->statuses().at(computer.id).songs, 5);
  EXPECT_FALSE(servers->statuses().at(computer.id).syncing);
  // The computer measured its songs before it said how many it has; their records carry it.
  for (const auto& song : library.tracks()) {
    ASSERT_TRUE(song->loudness()) << song->path();
    EXPECT_LT(song->loudness()->integratedLufs, 0.0);
    EXPECT_GT(song->loudness()->peak, 0.0);
  }

  const auto album = albumSongs(kAlbum);
  ASSERT_EQ(album.size(), kTitles.size()) << "the computer's album is one album";
  EXPECT_EQ(albumSongs(kOtherAlbum).size(), 1u);
  for (std::size_t i = 0; i < album.size(); ++i) {
    EXPECT_TRUE(album[i]->path().starts_with(MusicServers::kSourcePrefix)) << album[i]->path();
    EXPECT_EQ(album[i]->title(), kTitles[i]) << "in the album's order";
  }

  runOnLoop(engine->playTracks(album));
  ASSERT_TRUE(
      iterateUntil([&] { return isPlaying() && seconds(engine->position.value()) > 1; }, 20s));
  EXPECT_EQ(playing(), kTitles[0]);
  runOnLoop(engine->seek(std::chrono::seconds(25)));
  ASSERT_TRUE(iterateUntil([&] { return seconds(engine->position.value()) >= 25.5; }, 10s))
      << "at " << seconds(engine->position.value()) << " s";
  EXPECT_LT(seconds(engine->position.value()), 30);

  // The next two songs come over the channel into the download-ahead cache, whole.
  const auto fileSize = fs::file_size(music / "Tide" / kAlbum / (kTitles[1] + ".mp3"));
  for (int next : {1, 2})
    EXPECT_TRUE(iterateUntil(
        [&] {
          auto file = prefetch->cachedFile(*album[static_cast<std::size_t>(next)]);
          return file && fs::file_size(*file) == fileSize;
        },
        30s))
        << kTitles[static_cast<std::size_t>(next)] << " was not downloaded ahead";
  EXPECT_FALSE(prefetch->cachedFile(*album[3]));

  const auto cover = runOnLoop(metadata->cover(album[0], false), 20s);
  ASSERT_TRUE(cover);
  std::ifstream stored(*cover, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), kCover);
}

TEST_F(ComputerSongsTest, ACompanionThatDiesMidSongIsWaitedForAndTheSongGoesOnFromWhereItStopped) {
  startApp();
  const PairedServer computer = pairAndSync();
  // `startApp` turned this on. With it off, the next songs are not fetched while the test cuts the
  // connection.
  engine->setPrefetchNext(false);
  runOnLoop(engine->playTracks(albumSongs(kAlbum)));
  ASSERT_TRUE(
      iterateUntil([&] { return isPlaying() && seconds(engine->position.value()) > 3; }, 20s));

  // A song comes over the channel in much less time than it plays: the computer is gone
  // before the next read, which the seek makes.
  killCompanion();
  try {
    runOnLoop(engine->seek(20s), 30s);
  } catch (const std::exception&) {
    // The seek's read gives way to the hold.
  }
  ASSERT_TRUE(iterateUntil([&] { return engine->holdMessage.value().has_value(); }, 60s))
      << "never held; at " << seconds(engine->position.value()) << " s";
  EXPECT_EQ(*engine->holdMessage.value(), HarmoviaAudioHandler::kHoldMessage);
  // The seek went to 20 s from a little over 3 s. A hold at 19 s or later shows that the target of
  // the failed seek was kept, with one second of tolerance, and not the place before it.
  const double heldAt = seconds(engine->position.value());
  EXPECT_GE(heldAt, 19.0);

  startCompanion();
  ASSERT_TRUE(
      iterateUntil([&] { return isPlaying() && !engine->holdMessage.value().has_value(); }, 90s));
  EXPECT_EQ(playing(), kTitles[0]);
  EXPECT_TRUE(logged("Back: continuing " + kTitles[0]));
  // Heard from where it stopped, not from the start.
  EXPECT_TRUE(iterateUntil([&] { return seconds(engine->position.value()) >= heldAt; }, 5s));
  // A song begun again from zero would need about 20 s to reach `heldAt`, and the wait above
  // allows 5. This upper bound rules out the other mistake, a jump ahead.
  EXPECT_LT(seconds(engine->position.value()), heldAt + 6);
}

TEST_F(ComputerSongsTest, ASongRemovedOnTheComputerGoesAtTheNextSyncAndAnUnchangedListStays) {
  startApp();
  const PairedServer computer = pairAndSync();
  ASSERT_EQ(library.tracks().size(), 5u);

  // Unchanged: a hello, and no list.
  const auto unchanged = sync(computer);
  // These are the first two texts of the full sequence in the first test. A third would mean that
  // the list was asked for again.
  EXPECT_EQ(unchanged.size(), 2u) << "connecting, then the hello";
  EXPECT_EQ(library.tracks().size(), 5u);

  fs::remove(music / "Tide" / kOtherAlbum / "Undertow.mp3");
  // The companion has to notice the deleted file first. A sync before that would find the old list
  // unchanged and drop nothing.
  ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 4 songs", 20s));
  const auto changed = sync(computer);
  // The number counts the whole new list, not the difference from the old one.
  EXPECT_EQ(changed.back(), "Adding 4 songs to your library…");
  EXPECT_EQ(library.tracks().size(), 4u);
  EXPECT_TRUE(albumSongs(kOtherAlbum).empty());

  // Forced, with nothing changed: the same songs, the same records.
  const auto before = library.tracks();
  sync(computer, true);
  ASSERT_EQ(library.tracks().size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(library.tracks()[i]->path(), before[i]->path());
}

}  // namespace
}  // namespace hv::test
