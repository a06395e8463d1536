// Saving what plays and taking it up again after a restart, on virtual time.
#include "app/desktop/playback_memory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/playback/engine_fixture.h"

namespace hv::test {
namespace {

// Adds a temporary folder with real song files and a saved session to the engine fixture. The
// usual path is to play, save through remember(), call restart(), and compare the new engine with
// what was noted before.
class PlaybackMemoryTest : public EngineTest {
 protected:
  PlaybackMemoryTest() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/harmovia-memory-XXXXXX";
    folder = mkdtemp(pattern);
    // The support folder does not exist yet. The write callback creates it, as do tests that write
    // the file themselves.
    file = folder / "support" / PlaybackMemory::kFileName;
  }
  ~PlaybackMemoryTest() override {
    // The memory refers to the engine owned by the base fixture and writes into the folder, so it
    // goes before either of them.
    memory.reset();
    std::filesystem::remove_all(folder);
  }

  // Songs whose files exist, as songs on this machine must to be taken up again.
  std::vector<TrackRef> files(int n, const std::string& prefix) {
    auto list = songs(n, (folder / prefix).string());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the next one. Its content is no real audio; the players are fakes.
    for (const auto& song : list) std::ofstream(song->path()) << "x";
    return list;
  }

  // The memory of the fixture's engine; writes go straight to the file and are counted.
  PlaybackMemory& remember(HarmoviaAudioHandler& of) {
    memory = std::make_unique<PlaybackMemory>(PlaybackMemory::Collaborators{
        .engine = of,
        .library = library,
        .file = file,
        .write =
            [this](std::string text) {
              ++writes;
              lastWrite = text;
              std::filesystem::create_directories(file.parent_path());
              std::ofstream(file) << text;
            },
    });
    return *memory;
  }

  // The program started again: a new engine on new players, with the saved file.
  HarmoviaAudioHandler& restart() {
    // The memory goes before the engine it refers to. References to the old engine are dead after
    // this call, so tests use the returned one.
    memory.reset();
    engine.reset();
    engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
        .library = library,
        .playerFactory = players,
        .uuids = uuids,
        .http = http,
        .tcp = tcp,
        .playLog = [this](const std::string& line) { log.push_back(line); },
    });
    run(remember(*engine).restore());
    // A restored song must stay paused. If it played, this second would show in the position the
    // tests compare.
    wait(1s);
    return *engine;
  }

  std::vector<std::string> paths(const std::vector<TrackRef>& list) const {
    std::vector<std::string> result;
    for (const auto& song : list) result.push_back(song->path());
    return result;
  }

  std::filesystem::path folder;
  std::filesystem::path file;
  std::unique_ptr<PlaybackMemory> memory;
  int writes = 0;
  std::string lastWrite;
};

struct RoundTrip {
  bool shuffle;
  bool playingQueued;
};

class RoundTripTest : public PlaybackMemoryTest, public ::testing::WithParamInterface<RoundTrip> {};

// Two skips from the first song reach index 2. With playingQueued, a third skip moves to the first
// queued song at index 3. Seeking to 60 s and playing for 1 s gives the 61 s expected after the
// restart.
TEST_P(RoundTripTest, TheCurrentSongComesBackPausedWhereItWasWithTheQueue) {
  const auto list = files(6, "list-");
  const auto queued = files(3, "queued-");
  run(engine->playTracks(list, GetParam().shuffle));
  run(engine->skipToNext());
  run(engine->skipToNext());
  runVirtual(scheduler, engine->addToQueue(queued));
  if (GetParam().playingQueued) run(engine->skipToNext());
  run(engine->seek(60s));
  wait(1s);
  const std::string current = playing();
  const auto queueBefore = queueIds();
  // Noted before saving and compared after the restart. In the shuffled case this shows that the
  // drawn order is kept and not drawn anew.
  const auto upcomingBefore = paths(engine->upcoming());
  const auto upNextBefore = paths(engine->upNext.value());
  remember(*engine).saveBeforeExit();

  auto& again = restart();
  EXPECT_EQ(playing(), current);
  EXPECT_FALSE(state().playing);
  EXPECT_FALSE(heard().playing());
  EXPECT_EQ(again.position.value(), 61s);
  EXPECT_EQ(again.shuffled.value(), GetParam().shuffle);
  EXPECT_EQ(queueIds(), queueBefore);
  EXPECT_EQ(paths(again.upcoming()), upcomingBefore);
  EXPECT_EQ(paths(again.upNext.value()), upNextBefore);
  EXPECT_EQ(state().queueIndex, GetParam().playingQueued ? 3 : 2);
  EXPECT_TRUE(logged("Resume " + again.nowPlaying.value()->title() + " at 61 s"));

  // Play continues the same song from there; next goes on as before.
  run(again.play());
  wait(2s);
  EXPECT_TRUE(heard().playing());
  EXPECT_EQ(again.position.value(), 63s);
  run(again.skipToNext());
  // With queued-0 current, the next song is the head of the remaining queue. Otherwise the list
  // song is current and queued-0 comes next.
  EXPECT_EQ(playing(), GetParam().playingQueued ? upNextBefore.at(0) : queued[0]->path());
}

INSTANTIATE_TEST_SUITE_P(ListAndQueue, RoundTripTest,
                         ::testing::Values(RoundTrip{false, false}, RoundTrip{true, false},
                                           RoundTrip{false, true}));

TEST_F(PlaybackMemoryTest, SongsThatAreGoneAreLeftOut) {
  struct Case {
    std::vector<int> deleted;
    std::string current;
    Duration position;
    std::vector<std::string> queue;
  };
  // Every case starts at list-2, at 30 s, in a list of five. Losing a later song leaves song and
  // place alone. When the current song and all after it are gone, the first remaining song becomes
  // current, from its start.
  const std::vector<Case> cases = {
      // The current song is gone: the one after it is current, from its start.
      {{2}, "list-3.mp3", 0s, {"list-0.mp3", "list-1.mp3", "list-3.mp3", "list-4.mp3"}},
      {{4}, "list-2.mp3", 30s, {"list-0.mp3", "list-1.mp3", "list-2.mp3", "list-3.mp3"}},
      {{2, 3, 4}, "list-0.mp3", 0s, {"list-0.mp3", "list-1.mp3"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.current);
    // Writes all five files again, restoring those the previous case deleted.
    const auto list = files(5, "list-");
    run(engine->playTracks(list, false, 2));
    run(engine->pause());
    run(engine->seek(30s));
    wait(250ms);
    remember(*engine).saveBeforeExit();
    // Deleted after saving, so the saved session still names these songs and leaving them out is
    // up to the restore.
    for (int gone : each.deleted) std::filesystem::remove(list[gone]->path());
    auto& again = restart();
    EXPECT_EQ(playing(), (folder / each.current).string());
    EXPECT_EQ(again.position.value(), each.position);
    std::vector<std::string> expected;
    for (const auto& name : each.queue) expected.push_back((folder / name).string());
    EXPECT_EQ(queueIds(), expected);
  }
}

TEST_F(PlaybackMemoryTest, AnUnreadableFileIsIgnoredWithOneLine) {
  const auto list = files(2, "list-");
  const auto song = list[0]->toJson().dump();
  // Mostly one fault per text: cut-off JSON, an array at the top, another version, an order longer
  // than the track list or pointing outside it, an index past the order, a wrong type. The songs
  // used exist on disk, so a missing file cannot be the reason for refusal.
  const std::vector<std::string> texts = {
      "{\"v\":1,\"tracks\":[",
      "[]",
      R"({"v":2,"tracks":[],"order":[],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      R"({"v":1,"tracks":[)" + song +
          R"(],"order":[0,0],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      R"({"v":1,"tracks":[)" + song +
          R"(],"order":[3],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      // Numbers past their range, which a cast would wrap to 1 and 0.
      R"({"v":4294967297,"tracks":[)" + song +
          R"(],"order":[0],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      R"({"v":1,"tracks":[)" + song +
          R"(],"order":[0],"index":4294967296,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      R"({"v":1,"tracks":[)" + song +
          R"(],"order":[0],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":1e300})",
      // As long as the list, but one song twice and another never.
      R"({"v":1,"tracks":[)" + song + "," + list[1]->toJson().dump() +
          R"(],"order":[1,1],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      R"({"v":1,"tracks":[)" + song +
          R"(],"order":[0],"index":1,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      R"({"v":1,"tracks":[{"p":"/x"}],"order":[0],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":0})",
      R"({"v":1,"tracks":[)" + song +
          R"(],"order":[0],"index":0,"shuffle":"no","upNext":[],"queued":null,"positionMs":0})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Refused when read, not only when the engine is handed the session.
    EXPECT_THROW(PlaybackMemory::decode(text, library), std::exception);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    ::testing::internal::CaptureStdout();
    // The engine's play log goes to the fixture's list, not to standard output, so it does not add
    // to the one line expected here.
    restart();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed.starts_with(PlaybackMemory::kUnreadable)) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(playing(), "");
  }
  // No file at all is the normal first start, so unlike an unreadable one it prints nothing.
  std::filesystem::remove(file);
  ::testing::internal::CaptureStdout();
  restart();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(playing(), "");
}

// Unlike the 1e300 above, which makes decode throw, this position is accepted as a number. The
// session is kept and only its place falls back to zero.
TEST_F(PlaybackMemoryTest, APlacePastAnySongStartsTheSongFromItsStart) {
  const auto list = files(1, "list-");
  const auto session = PlaybackMemory::decode(
      R"({"v":1,"tracks":[)" + list[0]->toJson().dump() +
          R"(],"order":[0],"index":0,"shuffle":false,"upNext":[],"queued":null,"positionMs":69999999991000})",
      library);
  EXPECT_EQ(session.position, Duration::zero());
}

TEST_F(PlaybackMemoryTest, SavesAtEveryChangeAndEveryFewSecondsOnlyWhilePlaying) {
  remember(*engine).follow();
  wait(10s);
  EXPECT_EQ(writes, 0) << "nothing played yet: the file of the last run stays";

  const auto list = files(4, "list-");
  run(engine->playTracks(list));
  scheduler.runUntilIdle();
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 2) << "one operation, one or two writes";

  writes = 0;
  wait(30s);
  // Nine to eleven writes in 30 s means about one every three seconds while the song plays.
  EXPECT_GE(writes, 9);
  EXPECT_LE(writes, 11);

  run(engine->pause());
  // Lets the write caused by the pause happen before the counter is cleared, so that the next 30 s
  // count only writes made while standing still.
  wait(PlaybackMemory::kSaveInterval);
  writes = 0;
  wait(30s);
  EXPECT_EQ(writes, 0) << "a paused song does not move";
  run(engine->seek(100s));
  wait(PlaybackMemory::kSaveInterval);
  EXPECT_EQ(writes, 1) << "a seek while paused is kept";

  writes = 0;
  runVirtual(scheduler, engine->addToQueue(files(1, "queued-")));
  scheduler.runUntilIdle();
  // The song is still paused, so no periodic write can mix in: the one write comes from the queue
  // change.
  EXPECT_EQ(writes, 1);
  EXPECT_NE(lastWrite.find("queued-0.mp3"), std::string::npos);
}

}  // namespace
}  // namespace hv::test
