// A computer's songs in the app, on virtual time: the relay and the peer connection are
// scripted, the computer is played by the test, the library and the registry are real.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "app/async/virtual_scheduler.h"
#include "app/computer/music_servers.h"
#include "app/computer/pc_audio_source.h"
#include "app/computer/protocol/gzip.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/protocol/signed_payload.h"
#include "app/computer/track_record.h"
#include "app/library/library.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "tests/computer/scripted_peer.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::frame;

// Follows a computer's songs from their JSON records into the app's library and on to playback.
// The fixture saves one paired computer, builds the registry on a scripted relay and scripted
// peers, and lets a played computer answer each request on the channel. A sync makes its signed
// offer through the relay, says hello, fetches the list in pages when the version calls for it,
// and saves the new version with the songs. The tests change the played computer, the relay or the
// registry's lifetime and check the songs, saved version, progress and log.
const platform::SodiumCrypto crypto;
// A fixed seed gives the same keys on each run. The fixture pairs with the public half and the
// scripted relay signs with the pair, so the answers verify. It must stay below crypto, as globals
// in one file are initialised in order.
const platform::Ed25519KeyPair computerKeys = crypto.keyPairFromSeed({7});

TEST(PcTrackRecords, FieldsTheirDefaultsAndWhatFailsTheSync) {
  const Track full = trackFromRecord({{"f", "Rock"},
                                      {"id", "7"},
                                      {"ext", ".flac"},
                                      {"t", " Song "},
                                      {"ar", "Band"},
                                      {"al", "Album"},
                                      {"g", "Rock"},
                                      {"n", 3.9},
                                      {"d", 1},
                                      {"y", 1999},
                                      {"ms", 1e300},
                                      {"sz", 12345},
                                      {"tg", true}},
                                     0, "a1", "Study");
  EXPECT_EQ(full.path(), "hvlk://a1/Rock/7.flac");
  EXPECT_EQ(full.title(), "Song");
  EXPECT_EQ(full.trackNumber(), 3);
  EXPECT_EQ(full.year(), 1999);
  EXPECT_EQ(full.durationMs(), std::numeric_limits<std::int64_t>::max()) << "kept within range";
  EXPECT_EQ(full.sizeBytes(), 12345);
  EXPECT_TRUE(full.tagged());
  EXPECT_TRUE(full.probed());
  EXPECT_EQ(full.source(), "hvlk://a1");
  EXPECT_EQ(full.folder(), "hvlk://a1/Rock");

  // A title of spaces counts as missing once trimmed, and year 0 as no year. Without "f" and "ext"
  // the path is just the computer and the song's id.
  const Track bare = trackFromRecord({{"id", "8"}, {"t", "   "}, {"y", 0}}, 0, "a1", "Study");
  EXPECT_EQ(bare.path(), "hvlk://a1/8");
  EXPECT_EQ(bare.title(), "Unknown");
  EXPECT_EQ(bare.artist(), "Unknown Artist");
  EXPECT_EQ(bare.album(), "Unknown Album");
  EXPECT_EQ(bare.genre(), "Unknown Genre");
  EXPECT_EQ(bare.year(), std::nullopt);
  EXPECT_FALSE(bare.tagged());

  const struct {
    json record;
    const char* failure;
  } refused[] = {
      {{{"t", "x"}}, "Song 4 of Study’s list can’t be read: it has no \"id\"."},
      {{{"id", 8}}, "Song 4 of Study’s list can’t be read: its \"id\" isn’t text."},
      {{{"id", "a/b"}}, "Song 4 of Study’s list can’t be read: its \"id\" holds a \"/\"."},
      {{{"id", "8"}, {"t", 5}}, "Song 4 of Study’s list can’t be read: its \"t\" isn’t text."},
      {{{"id", "8"}, {"n", "3"}},
       "Song 4 of Study’s list can’t be read: its \"n\" isn’t a number."},
      {{{"id", "8"}, {"tg", 1}},
       "Song 4 of Study’s list can’t be read: its \"tg\" isn’t true or false."},
      {json::array(), "Song 4 of Study’s list can’t be read: it isn’t an object."},
  };
  // The loudness of a companion that measures; anything else is no loudness, and no
  // reason to refuse the song.
  const struct {
    json loudness;
    std::optional<double> lufs;
  } loudness[] = {
      {{{"i", -14.5}, {"pk", 0.9}}, -14.5},        {{{"i", -14.5}}, std::nullopt},
      {{{"i", "-14"}, {"pk", 0.9}}, std::nullopt}, {{{"i", 1e9}, {"pk", 0.9}}, std::nullopt},
      {{{"i", -14.5}, {"pk", -1}}, std::nullopt},  {json::array({-14.5, 0.9}), std::nullopt},
  };
  for (const auto& c : loudness) {
    SCOPED_TRACE(c.loudness.dump());
    const auto read =
        trackFromRecord({{"id", "9"}, {"lu", c.loudness}}, 0, "a1", "Study").loudness();
    // An assertion, because the comparison below dereferences the expected value and needs both
    // sides to hold one.
    ASSERT_EQ(read.has_value(), c.lufs.has_value());
    if (read) {
      EXPECT_NEAR(read->integratedLufs, *c.lufs, 1e-4);
    }
  }
  EXPECT_FALSE(bare.loudness());

  for (const auto& c : refused) {
    try {
      // Place 3 is the fourth song, hence "Song 4" in each message.
      trackFromRecord(c.record, 3, "a1", "Study");
      // Records the failure and carries on, so one record wrongly accepted does not hide the rest.
      ADD_FAILURE() << c.record << " was read";
    } catch (const TrackFormatError& error) {
      EXPECT_STREQ(error.what(), c.failure);
    }
  }
}

// The relay on virtual time: each signed offer is answered at once by the computer's key.
class ScriptedRelay final : public platform::HttpClient {
 public:
  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    // Takes the request's JSON out of its envelope. The body is dereferenced unchecked, so each
    // request sent here must have one.
    const auto envelope =
        link::readEnvelope(std::string(request.body->begin(), request.body->end()));
    const json body = json::parse(envelope.body);
    json answer = {{"ok", true}};
    if (request.url.ends_with("/signal/send.php") && answering) {
      const std::string session = body["session"];
      // The answer is queued at once but waits for the next poll. It is signed with the paired
      // computer's key and repeats the offer's session, as the registry demands of both.
      _mail.push_back(
          {{"session", session},
           {"from", link::toBase64(computerKeys.publicKey)},
           {"payload", link::signPayload(crypto, computerKeys, "answer",
                                         json{{"session", session}, {"sdp", "v=0"}}.dump())}});
    } else if (request.url.ends_with("/signal/poll.php")) {
      // The exchange empties the mailbox as it is read, so an answer is handed out once.
      answer["messages"] = std::exchange(_mail, json::array());
    } else if (request.url.ends_with("/server/status.php")) {
      answer["servers"] = statuses;
    }
    platform::HttpResponse response{.status = 200};
    const std::string text = answer.dump();
    response.body = ByteStream::fromChunks({Bytes(text.begin(), text.end())});
    co_return response;
  }

  bool answering = true;
  json statuses = json::object();

 private:
  json _mail = json::array();
};

// The computer's side of the channel: hello, and the song list in gzip pages.
struct PlayedComputer {
  std::string version = "v1";
  std::vector<json> records;
  std::vector<std::string> ops;
  // Requests of these kinds get no answer, as from a computer gone quiet.
  std::set<std::string> silentOn;

  // Returns the frames to deliver, and none means silence. The result depends only on the fields
  // above, so a test changes the computer's behaviour between requests by setting them.
  std::vector<Bytes> answer(const json& request) {
    if (!request.contains("id")) return {};
    // Noted before the silence check, so a request left unanswered still shows in ops.
    ops.push_back(request["op"]);
    if (silentOn.contains(request["op"])) return {};
    const std::int64_t id = request["id"];
    if (request["op"] == "hello") {
      const std::string text =
          json{{"library_version", version}, {"songs", records.size()}, {"name", "Study"}}.dump();
      return {frame(id, 1, text)};
    }
    if (request["op"] == "library") {
      const std::size_t offset = request["offset"];
      json tracks = json::array();
      // A page holds at most 1000 songs: with 1234 records, offset 0 gives 1000 and offset 1000
      // gives the last 234. An offset past the end gives an empty page.
      for (std::size_t i = offset; i < std::min(records.size(), offset + 1000); ++i)
        tracks.push_back(records[i]);
      const std::string text =
          json{{"version", version}, {"total", records.size()}, {"tracks", tracks}}.dump();
      // Only the list is packed with gzip; the hello and the read go out as they are.
      const Bytes packed = link::gzip(Bytes(text.begin(), text.end()));
      return {frame(id, 1, std::string(packed.begin(), packed.end()))};
    }
    if (request["op"] == "read") return {frame(id, 1, "ID3")};
    return {frame(id, 3, "No such request")};
  }
};

// Ten songs share a folder and album by integer division: songs 0 to 9 are in "Album 0" and song
// 1233 is in "Album 123".
json record(int number, std::string title = {}) {
  return {{"f", "Album " + std::to_string(number / 10)},
          {"id", "s" + std::to_string(number)},
          {"ext", ".mp3"},
          {"t", title.empty() ? "Song " + std::to_string(number) : title},
          {"al", "Album " + std::to_string(number / 10)},
          {"sz", 5'000'000}};
}

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() {
    // The paired computer must be in the preferences before the registry is built on them. The
    // tests then sync this same study.
    preferences.values[MusicServers::kServersKey] = json::array({study.toJson()}).dump();
    servers = std::make_unique<MusicServers>(MusicServers::Collaborators{
        .preferences = preferences,
        .secrets = secrets,
        .http = relay,
        .crypto = crypto,
        .relayUrl = "https://relay.example/harmovia/api",
        .peers = &peers,
        .playLog = [this](const std::string& line) { log.push_back(line); }});
    servers->attachLibrary(library);
    peers.computer = [this](const json& request) {
      auto frames = computer.answer(request);
      // The frames are worked out during the send but delivered in a later turn, so the app has
      // finished sending before its answer arrives. They go to whichever channel is newest at that
      // moment.
      currentScheduler().post([this, frames] {
        for (const auto& bytes : frames) peers.channel().deliver(bytes);
      });
    };
    // Keeps each new progress text once. The listener may be called for other changes too, so a
    // text equal to the last one kept is skipped.
    watching = servers->addListener([this] {
      const auto status = servers->statuses().find(study.id);
      if (status != servers->statuses().end() && status->second.progress &&
          (progress.empty() || progress.back() != *status->second.progress))
        progress.push_back(*status->second.progress);
    });
    for (int i = 0; i < 1234; ++i) computer.records.push_back(record(i));
  }

  // The library builds its index on a worker: the clock waits for it.
  template <class T>
  T run(Task<T> task) {
    return test::runVirtual(clock, std::move(task), 5min, 2ms);
  }
  void sync(bool force = false) { run(servers->syncLibrary(study, force)); }
  const ServerStatus& status() { return servers->statuses().at(study.id); }
  std::vector<TrackRef> songs() {
    std::vector<TrackRef> found;
    for (const auto& track : library.webTracks())
      if (track->source() == PcTrackRef::sourceFor(study.id)) found.push_back(track);
    return found;
  }

  VirtualScheduler clock;
  SchedulerScope scope{clock};
  test::TempFolder folder;
  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  ScriptedRelay relay;
  test::ScriptedPeers peers;
  test::NoTags tags;
  Library library{tags, folder.path() / Library::kCacheFileName};
  PairedServer study{"c1", link::toBase64(computerKeys.publicKey), "Study", {}};
  PlayedComputer computer;
  std::vector<std::string> log;
  std::vector<std::string> progress;
  // Declared after the stores, relay, peers and library it borrows by reference or pointer, so it
  // is destroyed before them.
  std::unique_ptr<MusicServers> servers;
  Subscription watching;
};

TEST_F(SyncTest, AFirstSyncBringsTheSongsAndAnUnchangedLibraryCostsOneHello) {
  sync();
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Connecting directly to Study…",
                          "Connected. Asking for the song list…",
                          "Getting the song list… 1,000 of 1,234",
                          "Getting the song list… 1,234 of 1,234",
                          "Adding 1,234 songs to your library…",
                      }));
  EXPECT_EQ(status(), (ServerStatus{.online = true, .songs = 1234}));
  ASSERT_EQ(songs().size(), 1234u);
  EXPECT_EQ(preferences.getString("pcLibVersion:c1"), "v1");
  // 1234 songs at ten to a folder make 124 albums, the last with four songs.
  EXPECT_EQ(library.index()->albums().size(), 124u) << "grouped by the computer's folders";
  EXPECT_EQ(computer.ops, (std::vector<std::string>{"hello", "library", "library"}));

  computer.ops.clear();
  // The hello reports "v1", the version just saved, so the list is not asked for.
  sync();
  EXPECT_EQ(computer.ops, std::vector<std::string>{"hello"}) << "up to date";
  sync(true);
  // The list was not cleared after the second sync, so the first hello here is that one's. The
  // forced sync fetches both pages although the version still matches.
  EXPECT_EQ(computer.ops, (std::vector<std::string>{"hello", "hello", "library", "library"}));
}

TEST_F(SyncTest, AForcedSyncKeepsKnownSongsAndFollowsMovedOnes) {
  sync();
  const TrackRef kept = songs().at(0);
  computer.records[0]["t"] = "Renamed";
  computer.records[1]["id"] = "moved";
  computer.version = "v2";
  sync(true);
  // The new title is not taken over: a song whose path is already known stays as the library has
  // it, even in a forced sync.
  EXPECT_EQ(library.trackByPath(kept->path())->title(), "Song 0");
  bool moved = false, old = false;
  for (const auto& song : songs()) {
    // The id is part of the path, so a changed id makes a new song at /moved.mp3, and the song at
    // /s1.mp3 has to leave.
    moved = moved || song->path().ends_with("/moved.mp3");
    old = old || song->path().ends_with("/s1.mp3");
  }
  EXPECT_TRUE(moved);
  EXPECT_FALSE(old);
  EXPECT_EQ(preferences.getString("pcLibVersion:c1"), "v2");
}

TEST_F(SyncTest, AFailedSyncKeepsTheSongsAndShowsWhy) {
  sync();
  // The version differs from the saved "v1", so this sync fetches the list without being forced
  // and meets the bad title in the fourth record.
  computer.version = "v2";
  computer.records[3]["t"] = 5;
  sync();
  EXPECT_EQ(status().error, "Song 4 of Study’s list can’t be read: its \"t\" isn’t text.");
  EXPECT_FALSE(status().syncing);
  EXPECT_EQ(status().progress, std::nullopt);
  EXPECT_EQ(songs().size(), 1234u);
  // The old version stays with the old songs. Had "v2" been saved, the next ordinary sync would
  // take the library for up to date and skip the list.
  EXPECT_EQ(preferences.getString("pcLibVersion:c1"), "v1");

  // A computer that does not answer at all.
  servers->connection(study)->drop("test");
  relay.answering = false;
  test::runVirtual(clock, servers->syncLibrary(study, true), 5min);
  EXPECT_EQ(status().error, "Study didn’t answer. Is the computer on and Harmovia Server running?");
  EXPECT_TRUE(status().online) << "the sync does not say the computer is offline";
  EXPECT_EQ(songs().size(), 1234u);
}

TEST_F(SyncTest, SongsPlayThroughTheirComputerByRange) {
  sync();
  const TrackRef song = songs().at(0);
  auto found = servers->connectionForTrack(*song);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ref, (PcTrackRef{"c1", "s0", ".mp3"}));
  // A local file belongs to no computer, and "other" is not the id of a paired one, so neither
  // gets a connection.
  EXPECT_FALSE(servers->connectionForTrack(*test::songAt("/music/a.mp3", "A", 1)));
  EXPECT_FALSE(servers->connectionForTrack(*test::songAt("hvlk://other/s0.mp3", "A", 1)));

  PcAudioSource source(found->connection, found->ref, song->sizeBytes(), "source-1");
  const auto whole = run(source.request(std::nullopt, std::nullopt));
  EXPECT_EQ(whole.sourceLength, 5'000'000u);
  EXPECT_EQ(whole.contentLength, 5'000'000u);
  EXPECT_EQ(whole.contentType, "audio/mpeg");
  // The end lies past the song and is cut to its size: 5,000,000 less the start of 1000 leaves
  // 4,999,000 bytes.
  const auto part = run(source.request(1000, 10'000'000));
  EXPECT_EQ(part.offset, 1000u);
  EXPECT_EQ(part.contentLength, 4'999'000u);
  // The reads go out when their streams are read.
  auto reading = [](platform::StreamingResponse response) -> Task<void> {
    co_await response.stream.next();
  };
  run(reading(run(source.request(1000, 10'000'000))));
  // The hello took id 1 and the two list pages ids 2 and 3, so the first read has id 4. The raw
  // text is compared because it keeps the members in the order they were sent.
  EXPECT_EQ(peers.channel().raw.back(),
            R"({"id":4,"op":"read","track":"s0","start":1000,"length":4999000})")
      << "one read: the two streams never read asked for nothing";
}

TEST_F(SyncTest, ANetworkChangeChecksConnectionsAndRecoveryDropsThem) {
  sync();
  servers->networkChanged();
  computer.ops.clear();
  // The channel is still open, yet the network change makes the registry say hello again before
  // relying on it.
  run(servers->connection(study)->ensureConnected());
  EXPECT_EQ(computer.ops, std::vector<std::string>{"hello"}) << "checked before use";
  servers->dropAll();
  EXPECT_NE(std::find(log.begin(), log.end(), "Study: dropping connection (recovering playback)"),
            log.end());
  EXPECT_FALSE(servers->connection(study)->isOpen());
}

TEST_F(SyncTest, SyncingAllAsksTheRelayAndSyncsOnlyComputersOnline) {
  // Being paired is not enough: a computer the relay reports as offline gets no request at all,
  // not even a hello.
  relay.statuses = {{"c1", {{"paired", true}, {"online", false}}}};
  run(servers->syncAll());
  EXPECT_TRUE(computer.ops.empty());
  relay.statuses = {{"c1", {{"paired", true}, {"online", true}}}};
  run(servers->syncAll());
  EXPECT_EQ(songs().size(), 1234u);
}

TEST_F(SyncTest, AComputerRemovedMidSyncGetsNoSongOrVersionBack) {
  // The hello is still answered, so the sync gets as far as asking for the first page and waits
  // there.
  computer.silentOn = {"library"};
  SpawnHandle syncing = spawn(servers->syncLibrary(study));
  clock.runFor(5s);
  ASSERT_EQ(progress.back(), "Connected. Asking for the song list…");
  computer.silentOn.clear();  // a reconnect would now get the whole list
  run(servers->remove(study));
  // Long enough for a waiting request to give up or a retry to begin. Since the computer would now
  // answer, a sync that carried on after the removal would bring the songs back.
  clock.runFor(5min);
  EXPECT_TRUE(songs().empty());
  EXPECT_FALSE(preferences.values.contains("pcLibVersion:c1"));
  EXPECT_TRUE(servers->servers().empty());
  EXPECT_FALSE(servers->statuses().contains(study.id));
  // The status and version checks alone would miss a connection opened again in vain; the log
  // shows that only the first one was made.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Study: connecting"), 1) << "never reconnected";
}

// A connection the player still holds when its registry goes: it stays closed and never
// calls the registry again, whether the registry went during a connect or a read.
TEST_F(SyncTest, AConnectionOutlivingItsRegistryStaysClosed) {
  // This keeps the connection alive after the registry is gone, as a player in the middle of a
  // song would.
  const auto link = servers->connection(study);
  relay.answering = false;
  SpawnHandle connecting = spawn(link->ensureConnected());
  // A sync the settings asked for belongs to the registry, and goes with it.
  servers->spawn(servers->syncLibrary(study, true), "syncing a computer");
  clock.runFor(100ms);  // the offer is out, no answer yet
  ASSERT_EQ(log.back(), "Study: connecting");
  servers.reset();
  // Offers would be answered again from here, so a connection that tried once more could succeed.
  // Staying closed is then its own doing and not the relay's silence.
  relay.answering = true;
  clock.runFor(1min);
  const auto logged = log.size();
  const auto failureOf = [this](Task<json> task) -> std::string {
    try {
      run(std::move(task));
    } catch (const RelayException& error) {
      return error.what();
    }
    return "no failure";
  };
  EXPECT_EQ(failureOf(link->hello()), "That computer is no longer paired");
  // The registry's log callback writes to this list, so an unchanged size shows that the refused
  // hello logged nothing.
  EXPECT_EQ(log.size(), logged);

  // Again, with a read streaming when the registry goes.
  servers = std::make_unique<MusicServers>(MusicServers::Collaborators{
      .preferences = preferences,
      .secrets = secrets,
      .http = relay,
      .crypto = crypto,
      .relayUrl = "https://relay.example/harmovia/api",
      .peers = &peers,
      .playLog = [this](const std::string& line) { log.push_back(line); }});
  // The new registry finds the study in the same preferences, so it can connect without pairing
  // again.
  const auto reading = servers->connection(study);
  run(reading->ensureConnected());
  computer.silentOn = {"read"};
  ByteStream song = reading->read("s0", 0, 0);
  std::string readFailure;
  // The stream and the failure text are passed by reference, so both are declared before the
  // handle and outlive the task. next() is what sends the read, and it then waits, as the computer
  // is silent on reads.
  SpawnHandle listening = spawn([](ByteStream& stream, std::string& failure) -> Task<void> {
    try {
      co_await stream.next();
    } catch (const RelayException& error) {
      failure = error.what();
    }
  }(song, readFailure));
  // Time for the read to go out and be left waiting before the registry is destroyed.
  clock.runFor(1s);
  servers.reset();
  clock.runFor(1min);
  // The waiting read ends with an error when the registry goes, so a player is not left waiting on
  // a stream that can bring nothing more.
  EXPECT_EQ(readFailure, "Lost the connection to Study");
  const auto loggedAfterRead = log.size();
  ByteStream again = reading->read("s0", 0, 0);
  // A stream asked for after the registry has gone fails when it is first read, not when it is
  // made.
  EXPECT_THROW(run(again.next()), RelayException);
  EXPECT_EQ(failureOf(reading->hello()), "That computer is no longer paired");
  EXPECT_EQ(log.size(), loggedAfterRead);
}

}  // namespace
}  // namespace hv
