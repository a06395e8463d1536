// The library over real files in a temporary folder, with the real tag reader.
#include "app/library/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include "app/async/glib_scheduler.h"
#include "app/library/json_reader.h"
#include "app/library/library_cache.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "tests/library/tag_bytes.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using test::runOnLoop;
using namespace tag_bytes;

// Counts the files it is asked to read, to tell a rescan that reads tags from one that does not.
class CountingTagReader final : public platform::TagReader {
 public:
  // The count goes up before the real reader is called, so a read that finds no tags counts too.
  std::optional<platform::FileTags> read(const fs::path& file, bool withPicture) const override {
    ++reads;
    return _reader.read(file, withPicture);
  }
  // Mutable because read() is const, and atomic so that calls made from several threads would each
  // be counted.
  mutable std::atomic<int> reads = 0;

 private:
  platform::TagLibTagReader _reader;
};

// Builds a version 2.3 tag with five Latin-1 text frames, followed by 40 silent frames. There is
// no length frame, so a duration has to come from the audio: 40 × 417 = 16,680 bytes at 16 bytes
// per millisecond is a little over one second.
Bytes taggedMp3(std::string_view title, std::string_view artist, std::string_view album,
                std::string_view genre, std::string_view number) {
  const Bytes frames =
      id3Frame(3, "TIT2", latin1Body(title)) + id3Frame(3, "TPE1", latin1Body(artist)) +
      id3Frame(3, "TALB", latin1Body(album)) + id3Frame(3, "TCON", latin1Body(genre)) +
      id3Frame(3, "TRCK", latin1Body(number));
  return id3Tag(3, frames) + audioFrames(40);
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal. The music folder is not made here; write() creates it along with the
    // first file.
    char pattern[] = "/tmp/harmovia-library-XXXXXX";
    home = mkdtemp(pattern);
    music = home / "music";
    library.setDesktopFolders({music.string()});
  }
  // Runs while the library member still exists, since members are destroyed only after TearDown.
  // It also clears anything a derived fixture puts under home.
  void TearDown() override { fs::remove_all(home); }

  // Replaces a file that is already there, which the rescan test relies on. The stream is a
  // temporary, so it is closed at the end of the statement and the bytes are on disk before a scan
  // looks at them.
  void write(const fs::path& relative, const Bytes& bytes) {
    fs::create_directories((music / relative).parent_path());
    std::ofstream(music / relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string path(const fs::path& relative) const { return (music / relative).string(); }

  GLibScheduler loop;
  SchedulerScope scope{loop};
  fs::path home, music;
  CountingTagReader reader;
  Library library{reader, "/proc/harmovia-no-cache/library.json"};
};

TEST_F(LibraryTest, AScanFindsMusicFilesByTheWalkRulesAndNamesTaglessOnes) {
  write("Jazz/Kind of Blue/01 So What.mp3",
        taggedMp3("So What", "Miles Davis", "Kind of Blue", "Jazz", "1"));
  write("Rock/Best Of/07 - Some Artist - Some Title.mp3", audioFrames(40));
  write("Music/Album/x.mp3", audioFrames(40));
  write("Loose/SONG.MP3", audioFrames(40));
  // These files hold the same kind of frames as the accepted ones, so only their name or folder
  // can keep them out: a bare extension, no extension, another extension, or a folder that is
  // skipped.
  for (const char* hidden : {"Loose/.mp3", "Loose/noext", "node_modules/a/x.mp3",
                             "$RECYCLE.BIN/x.mp3", ".hidden/x.mp3", "Loose/cover.jpg"})
    write(hidden, audioFrames(2));
  // If the walk followed this link, the Jazz song would be found a second time and the total would
  // be 5 instead of 4.
  fs::create_directory_symlink(music / "Jazz", music / "Linked");

  runOnLoop(library.scan());
  ASSERT_FALSE(library.scanError()) << *library.scanError();
  EXPECT_EQ(library.scanTotal(), 4u);
  EXPECT_EQ(library.scanned(), 4u);
  EXPECT_EQ(library.roots(), std::vector<std::string>{music.string()});

  auto tagged = library.trackByPath(path("Jazz/Kind of Blue/01 So What.mp3"));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->title(), "So What");
  EXPECT_EQ(tagged->artist(), "Miles Davis");
  EXPECT_EQ(tagged->trackNumber(), 1);
  EXPECT_TRUE(tagged->tagged());
  EXPECT_GT(tagged->durationMs(), 0);

  // The file has no tag, so the name is split into number, artist and title, with "07" giving 7,
  // and the folder it lies in gives the album.
  auto named = library.trackByPath(path("Rock/Best Of/07 - Some Artist - Some Title.mp3"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->trackNumber(), 7);
  EXPECT_EQ(named->artist(), "Some Artist");
  EXPECT_EQ(named->title(), "Some Title");
  EXPECT_EQ(named->album(), "Best Of");
  EXPECT_EQ(named->genre(), "Unknown Genre");
  EXPECT_FALSE(named->tagged());

  auto inMusic = library.trackByPath(path("Music/Album/x.mp3"));
  ASSERT_TRUE(inMusic);
  EXPECT_EQ(inMusic->artist(), "Unknown Artist") << "a folder named Music is not an artist";
  EXPECT_EQ(inMusic->title(), "x");
  EXPECT_TRUE(library.trackByPath(path("Loose/SONG.MP3")));
}

TEST_F(LibraryTest, ARescanReadsOnlyFilesWhoseSizeOrTimeChanged) {
  write("A/Album/1.mp3", taggedMp3("One", "A", "Album", "Pop", "1"));
  write("A/Album/2.mp3", taggedMp3("Two", "A", "Album", "Pop", "2"));
  runOnLoop(library.scan());
  const int firstReads = reader.reads;
  EXPECT_EQ(firstReads, 2);
  runOnLoop(library.scan());
  EXPECT_EQ(reader.reads, firstReads) << "an unchanged library reads no tags again";

  // Same modification time, other size: read again.
  const auto time = fs::last_write_time(music / "A/Album/2.mp3");
  // The new title is seven bytes longer, so the file grows by seven bytes. Writing also sets a new
  // time, which the next line puts back, leaving the size as the only difference.
  write("A/Album/2.mp3", taggedMp3("Two (live)", "A", "Album", "Pop", "2"));
  fs::last_write_time(music / "A/Album/2.mp3", time);
  runOnLoop(library.scan());
  // Exactly one more read: the untouched 1.mp3 must not be read again along with its neighbour.
  EXPECT_EQ(reader.reads, firstReads + 1);
  EXPECT_EQ(library.trackByPath(path("A/Album/2.mp3"))->title(), "Two (live)");
}

TEST_F(LibraryTest, AScanAskedForWhileOneRunsReturnsAtOnce) {
  // Enough files that the first scan still has work left when the second call is made.
  for (int i = 0; i < 100; ++i) write("Many/Album/" + std::to_string(i) + ".mp3", audioFrames(3));
  bool firstDone = false;
  // The coroutine uses its captures through this lambda object, so the lambda needs a name that
  // lives until the scan has ended. Calling a temporary lambda here would leave the captures
  // dangling.
  auto first = [&]() -> Task<void> {
    co_await library.scan();
    firstDone = true;
  };
  // The next check needs scan() to have marked itself as running by the time spawn returns, before
  // the loop has turned again.
  SpawnHandle running = spawn(first());
  ASSERT_TRUE(library.scanning());
  runOnLoop(library.scan());
  EXPECT_FALSE(firstDone) << "the second call returned before the first scan ended";
  // Turns the loop until the first scan is over. This must happen before the test ends, because
  // the coroutine writes to the local firstDone.
  ASSERT_TRUE(test::iterateUntil([&] { return firstDone; }));
  EXPECT_FALSE(library.scanning());
  EXPECT_EQ(library.tracks().size(), 100u);
}

// While it lives, the process acts as the user nobody, whom a folder's permissions stop
// (they do not stop root); a test that is not root is stopped by them already.
class ActingAsNobody {
 public:
  ActingAsNobody() {
    if (geteuid() == 0) _changed = seteuid(65534) == 0;
  }
  ~ActingAsNobody() {
    if (_changed) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

 private:
  bool _changed = false;
};

TEST_F(LibraryTest, AFolderThatCannotBeListedKeepsItsSongsAndOneThatIsGoneLosesThem) {
  fs::permissions(home, fs::perms(0755));
  write("Top.mp3", audioFrames(3));
  write("A/1.mp3", audioFrames(3));
  write("B/2.mp3", audioFrames(3));
  runOnLoop(library.scan());
  ASSERT_EQ(library.tracks().size(), 3u);

  write("New.mp3", audioFrames(3));
  write("A/3.mp3", audioFrames(3));
  fs::permissions(music / "A", fs::perms::none);
  {
    const ActingAsNobody nobody;
    runOnLoop(library.scan());
  }
  fs::permissions(music / "A", fs::perms::owner_all);
  std::set<std::string> paths;
  for (const auto& track : library.tracks()) paths.insert(track->path());
  EXPECT_EQ(paths, (std::set<std::string>{path("Top.mp3"), path("New.mp3"), path("A/1.mp3"),
                                          path("B/2.mp3")}))
      << "the rest is scanned, and what the folder held is kept as it was";
  EXPECT_EQ(library.scanError(), "Couldn’t read the folder " + path("A") +
                                     " (Permission denied); its songs were kept as they were.");

  runOnLoop(library.scan());
  EXPECT_FALSE(library.scanError());
  EXPECT_TRUE(library.trackByPath(path("A/3.mp3")));
  // Nor can a music folder that cannot even be looked at empty the library.
  fs::permissions(home, fs::perms::owner_all);
  {
    const ActingAsNobody nobody;
    runOnLoop(library.scan());
  }
  fs::permissions(home, fs::perms(0755));
  EXPECT_EQ(library.tracks().size(), 5u);
  EXPECT_EQ(library.scanError(), "Couldn’t read the folder " + music.string() +
                                     " (Permission denied); its songs were kept as they were.");
  fs::remove_all(music / "B");
  runOnLoop(library.scan());
  EXPECT_FALSE(library.scanError()) << "a folder that is gone is no error";
  EXPECT_FALSE(library.trackByPath(path("B/2.mp3")));
  EXPECT_EQ(library.tracks().size(), 4u);
}

TEST_F(LibraryTest, AFolderThatNeverHeldSongsAndCannotBeListedIsNoError) {
  // As a drive's lost+found, which only root may list.
  fs::permissions(home, fs::perms(0755));
  write("Top.mp3", audioFrames(3));
  fs::create_directory(music / "lost+found");
  fs::permissions(music / "lost+found", fs::perms::owner_all);
  {
    const ActingAsNobody nobody;
    runOnLoop(library.scan());
  }
  fs::permissions(music / "lost+found", fs::perms::owner_all);
  EXPECT_EQ(library.tracks().size(), 1u);
  EXPECT_FALSE(library.scanError()) << *library.scanError();
}

// With `probed` the track goes through copyWith with its own title, so the title reads the same
// either way. Only the refresh test asks for this form, to stand for a track whose tags were
// filled in.
Track webTrack(std::string path, std::string source, std::string title = "Stream",
               bool probed = false) {
  Track track({.path = std::move(path),
               .title = std::move(title),
               .artist = "Unknown Artist",
               .album = "Radio",
               .genre = "Unknown Genre",
               .source = std::move(source)});
  return probed ? track.copyWith({.title = track.title()}) : track;
}

// A restart is played by building a second Library on the same cache file. The support folder is
// not created in SetUp, so the first save has to create it.
class LibraryCacheTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    cacheFile = home / "support" / "library.json";
  }
  // A missing file gives an empty string, which the JSON parser then rejects, so a save that never
  // happened fails the test.
  std::string readCache() const {
    std::ifstream in(cacheFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void writeCache(const std::string& text) {
    fs::create_directories(cacheFile.parent_path());
    std::ofstream(cacheFile, std::ios::binary) << text;
  }
  fs::path cacheFile;
};

TEST_F(LibraryCacheTest, ARestartGetsLocalAndWebSongsBackFromTheCache) {
  write("A/Album/1.mp3", taggedMp3("One", "A", "Album", "Pop", "1"));
  Library first(reader, cacheFile);
  first.setDesktopFolders({music.string()});
  runOnLoop(first.scan());
  runOnLoop(
      first.addWebSource("https://radio.example/list.m3u",
                         {webTrack("https://radio.example/a", "https://radio.example/list.m3u")}));
  const auto saved = nlohmann::json::parse(readCache());
  EXPECT_EQ(saved["v"], 2);
  EXPECT_EQ(saved["tracks"].size(), 2u);
  EXPECT_EQ(saved["web"], nlohmann::json::array({"https://radio.example/list.m3u"}));

  // This library gets no folders and runs no scan, so both songs can only come from the cache
  // file. The load as a whole counts as one revision.
  Library second(reader, cacheFile);
  runOnLoop(second.loadCache());
  EXPECT_EQ(second.localTracks().size(), 1u);
  EXPECT_EQ(second.webTracks().size(), 1u);
  EXPECT_EQ(second.revision(), 1);
  EXPECT_EQ(second.trackByPath(path("A/Album/1.mp3"))->title(), "One");
}

// Linux file names are bytes: a Latin-1 name from an old USB stick, a newline, a folder name
// that is no text at all. Each is found, named readably, saved and found again.
TEST_F(LibraryCacheTest, NamesThatAreNotTextAreScannedSavedAndFoundAgainFromTheCache) {
  // A lone E9 byte is é in Latin-1 but broken UTF-8, and FF occurs nowhere in UTF-8.
  const fs::path untagged = "Caf\xE9/caf\xE9.mp3";
  const fs::path tagged = "Caf\xE9/tagged \xE9.mp3";
  const fs::path newline = "Caf\xE9/line\nbreak.mp3";
  const fs::path oddFolder = "Artist\xFF/Album/01 Song.mp3";
  write(untagged, audioFrames(40));
  write(tagged, taggedMp3("Tagged", "Band", "Album", "Pop", "2"));
  write(newline, audioFrames(40));
  write(oddFolder, audioFrames(40));
  Library first(reader, cacheFile);
  first.setDesktopFolders({music.string()});
  runOnLoop(first.scan());

  struct Expected {
    fs::path file;
    std::string title, artist;
  };
  // Each odd byte becomes the Latin-1 character of the same number, written in UTF-8: E9 turns
  // into C3 A9 and FF into C3 BF. The newline becomes a space. The first and third files lie only
  // one folder deep, which gives no artist; the last has an outer folder that does.
  const std::vector<Expected> songs = {{untagged, "caf\xC3\xA9", "Unknown Artist"},
                                       {tagged, "Tagged", "Band"},
                                       {newline, "line break", "Unknown Artist"},
                                       {oddFolder, "Song", "Artist\xC3\xBF"}};
  ASSERT_EQ(first.localTracks().size(), songs.size());
  // Every saved text is valid JSON; a strict reader throws on anything that is not UTF-8.
  ASSERT_NO_THROW(nlohmann::json::parse(readCache())) << readCache();

  const int reads = reader.reads;
  Library second(reader, cacheFile);
  second.setDesktopFolders({music.string()});
  runOnLoop(second.loadCache());
  for (const auto& song : songs) {
    // Looked up by the raw bytes of the name, not the readable form, so the cache must give back
    // the exact path although its JSON holds only valid UTF-8.
    const auto found = second.trackByPath(path(song.file));
    ASSERT_TRUE(found) << song.title;
    EXPECT_EQ(found->title(), song.title);
    EXPECT_EQ(found->artist(), song.artist);
  }
  runOnLoop(second.scan());
  EXPECT_EQ(reader.reads, reads) << "the cache matched every file: no tags read again";
}

TEST_F(LibraryCacheTest, AnUnreadableCacheLoadsNothingAndSaysSo) {
  Library source(reader, cacheFile);
  runOnLoop(source.addWebSource(
      "s", {webTrack("https://h/a.mp3", "s"), webTrack("https://h/b.mp3", "s")}));
  const std::string whole = readCache();
  // Valid JSON of the current version, but the track has no "t" field. One bad track makes the
  // whole load fail.
  const std::string untitled =
      R"({"v":2,"tracks":[{"p":"/m/a.mp3","ar":"A","al":"B","g":"C"}],"web":[]})";
  for (const std::string& broken : {whole.substr(0, whole.size() / 2), untitled}) {
    writeCache(broken);
    Library library2(reader, cacheFile);
    testing::internal::CaptureStdout();
    runOnLoop(library2.loadCache());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.starts_with("Library cache unreadable: ")) << output;
    EXPECT_TRUE(library2.tracks().empty());
  }
}

// Gives each file the loudness its name holds ("-14.mp3" is −14 LUFS), none for others.
class NamedLoudnessMeter final : public platform::LoudnessMeter {
 public:
  std::optional<platform::Loudness> measure(const std::string& path) const override {
    ++measures;
    const std::string name = fs::path(path).stem().string();
    if (name.empty() || name[0] != '-') return std::nullopt;
    return platform::Loudness{std::stod(name), 0.5};
  }
  mutable std::atomic<int> measures = 0;
};

TEST_F(LibraryCacheTest, SongsAreMeasuredAfterAScanOnceAndTheCacheKeepsTheirLoudness) {
  write("A/Album/-14.mp3", taggedMp3("One", "A", "Album", "Pop", "1"));
  write("A/Album/-23.5.mp3", taggedMp3("Two", "A", "Album", "Pop", "2"));
  write("A/Album/unmeasurable.mp3", taggedMp3("Three", "A", "Album", "Pop", "3"));
  const auto meter = std::make_shared<NamedLoudnessMeter>();
  {
    // A cache of a version that did not measure: its songs have no loudness.
    Library older(reader, cacheFile);
    older.setDesktopFolders({music.string()});
    runOnLoop(older.scan());
    ASSERT_EQ(older.localTracks().size(), 3u);
  }
  Library first(reader, cacheFile);
  first.setDesktopFolders({music.string()});
  first.setLoudnessMeter(meter);
  runOnLoop(first.loadCache());
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  const auto listening = first.addListener([&] {
    if (first.measuring()) progress.emplace_back(first.measured(), first.measureTotal());
  });
  const int readsBefore = reader.reads;
  runOnLoop(first.scan());
  EXPECT_EQ(reader.reads, readsBefore) << "unchanged songs are measured, not read again";
  EXPECT_FALSE(first.measuring());
  EXPECT_EQ(meter->measures, 3);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(std::size_t(0), std::size_t(3)));
  EXPECT_EQ(progress.back(), std::make_pair(std::size_t(3), std::size_t(3)));
  const auto loudnessOf = [&](Library& in, const char* name) {
    return in.trackByPath(path(std::string("A/Album/") + name))->loudness();
  };
  ASSERT_TRUE(loudnessOf(first, "-14.mp3"));
  EXPECT_NEAR(loudnessOf(first, "-14.mp3")->integratedLufs, -14.0, 0.01);
  EXPECT_NEAR(loudnessOf(first, "-14.mp3")->peak, 0.5, 1e-4);
  EXPECT_FALSE(loudnessOf(first, "unmeasurable.mp3"));

  runOnLoop(first.scan());
  EXPECT_EQ(meter->measures, 3) << "measured songs and ones that failed are not measured again";

  Library second(reader, cacheFile);
  runOnLoop(second.loadCache());
  ASSERT_TRUE(loudnessOf(second, "-23.5.mp3"));
  EXPECT_NEAR(loudnessOf(second, "-23.5.mp3")->integratedLufs, -23.5, 0.01);
  EXPECT_FALSE(loudnessOf(second, "unmeasurable.mp3"));
  // The general reader of a stored song agrees with the cache's own.
  const auto stored = nlohmann::json::parse(readCache());
  for (const auto& track : stored["tracks"])
    EXPECT_EQ(Track::fromJson(track).loudness().has_value(),
              bool(second.trackByPath(Track::fromJson(track).path())->loudness()));
}

TEST_F(LibraryCacheTest, TheOlderListLayoutGivesNoLocalSongsSoTheNextScanReadsAll) {
  // The old file is a bare array, while the current one is an object with a version. The local and
  // the web entry are both dropped.
  writeCache(R"([{"p":"/m/a.mp3","t":"A","ar":"B","al":"C","g":"D","s":5,"m":6},
                 {"p":"https://h/x","t":"X","ar":"B","al":"C","g":"D","src":"https://h/"}])");
  Library old(reader, cacheFile);
  runOnLoop(old.loadCache());
  EXPECT_TRUE(old.tracks().empty());
}

TEST_F(LibraryCacheTest, WithNoFoldersAScanLeavesOnlyWebSongsAndWritesTheCache) {
  Library library2(reader, cacheFile);
  library2.setDesktopFolders({(home / "missing").string()});
  runOnLoop(library2.addWebSource("s", {webTrack("https://h/a.mp3", "s")}));
  // addWebSource has already written the file. It is removed so that finding it again proves the
  // scan wrote it.
  fs::remove(cacheFile);
  runOnLoop(library2.scan());
  EXPECT_FALSE(library2.scanError());
  EXPECT_TRUE(library2.roots().empty());
  EXPECT_EQ(library2.tracks().size(), 1u);
  EXPECT_TRUE(fs::exists(cacheFile));
}

TEST_F(LibraryCacheTest, ARescanThatChangesNothingRewritesTheCacheOnlyWhenItChangedSince) {
  write("A/Album/1.mp3", taggedMp3("One", "A", "Album", "Pop", "1"));
  Library library2(reader, cacheFile);
  library2.setDesktopFolders({music.string()});
  runOnLoop(library2.scan());
  const auto links = [&] { return fs::exists(cacheFile) ? fs::hard_link_count(cacheFile) : 0u; };
  ASSERT_EQ(links(), 1u);
  // A second name for the file tells whether the next write put a new file in its place.
  fs::create_hard_link(cacheFile, home / "support" / "kept.json");
  const int revision = library2.revision();
  runOnLoop(library2.scan());
  EXPECT_EQ(links(), 2u) << "the unchanged library was written again";
  EXPECT_GT(library2.revision(), revision) << "listeners hear of the scan's end";

  for (const std::string other : {"[]", "{\"v\":2,\"tracks\":[],\"web\":[]}"}) {
    writeCache(other);
    runOnLoop(library2.scan());
    EXPECT_EQ(nlohmann::json::parse(readCache())["tracks"].size(), 1u)
        << "a cache changed by someone else is written again: " << other;
  }
  fs::remove(cacheFile);
  runOnLoop(library2.scan());
  EXPECT_TRUE(fs::exists(cacheFile));
}

// A large cache is read from the middle on as well, at once: every song is there in order,
// also when the text has the mark of a song's start inside a song, and a fault past the
// middle is told where it is.
TEST(LibraryCacheTextTest, ALargeCacheReadsWholeAndAFaultIsToldWhereItIs) {
  std::vector<TrackRef> tracks;
  for (int i = 0; i < 30'000; ++i) {
    const std::string n = std::to_string(i);
    tracks.push_back(std::make_shared<const Track>(
        Track({.path = "/music/Artist " + std::to_string(i % 97) + "/Album/" + n + " - a song.mp3",
               .title = "Title " + n,
               .artist = "Artist",
               .album = "Album",
               .genre = "Pop",
               .sizeBytes = i})));
  }
  const std::string text = encodeLibraryCache(tracks, {"https://h/"});
  ASSERT_GT(text.size(), 4u << 20) << "large enough to be shared out";
  std::string nested;
  const std::string_view plain = R"(,"tg":false})";
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(plain, from);
    nested.append(text, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) break;
    nested.append(R"(,"tg":false,"x":[{"a":1},{"p":"q","t":"t","ar":"a","al":"b","g":"g"}]})");
    from = at + plain.size();
  }
  for (const std::string* cache : {&text, static_cast<const std::string*>(&nested)}) {
    const auto decoded = decodeLibraryCache(*cache);
    ASSERT_EQ(decoded.localTracks.size(), tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i)
      ASSERT_EQ(decoded.localTracks[i]->path(), tracks[i]->path()) << i;
    EXPECT_EQ(decoded.localTracks.back()->sizeBytes(), 29'999);
    EXPECT_EQ(decoded.webSources, std::vector<std::string>{"https://h/"});
  }
  std::string broken = text;
  const std::size_t fault = broken.rfind("\"t\":");
  broken[fault] = 'x';
  try {
    decodeLibraryCache(broken);
    ADD_FAILURE() << "a broken cache was read";
  } catch (const JsonSyntaxError& error) {
    EXPECT_EQ(std::string(error.what()), "unexpected character at byte " + std::to_string(fault));
  }
}

// Songs in a row are read into the same memory: nothing one song has may carry over to the
// next, which has less, and songs with the same texts hold one copy of them.
TEST(LibraryCacheTextTest, EachSongReadsAsItsOwnObjectAndEqualTextsAreHeldOnce) {
  const std::string songs[] = {
      R"({"p":"/m/A/1.mp3","t":"One","ar":"Ann","al":"First Light","g":"Pop","n":1,"d":2,)"
      R"("y":2001,"ms":3,"s":4,"m":5,"tg":true,"src":"https://h/list","lv":true,"pr":true,)"
      R"("lu":-9.5,"pk":0.5})",
      R"({"p":"/m/B/2.mp3","t":"Two","ar":"Bob","al":"","g":""})",
      R"({"p":"/m/A/3.mp3","t":"Three","ar":"Ann","al":"First Light","g":"Pop","src":"https://h/list"})",
      R"({"p":"/m/B/4.mp3","t":"Four","ar":"Bob","al":"","g":""})",
  };
  std::string text = R"({"v":2,"tracks":[)";
  for (const auto& song : songs) text += (&song == songs ? "" : ",") + song;
  text += "]}";
  const auto decoded = decodeLibraryCache(text);
  std::vector<TrackRef> read = decoded.tracksWithSource;
  read.insert(read.end(), decoded.localTracks.begin(), decoded.localTracks.end());
  ASSERT_EQ(read.size(), 4u);
  std::sort(read.begin(), read.end(),
            [](const TrackRef& a, const TrackRef& b) { return a->path() < b->path(); });
  const std::size_t order[] = {0, 2, 1, 3};  // the songs by path
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(read[i]->toJson(), Track::fromJson(nlohmann::json::parse(songs[order[i]])).toJson())
        << songs[order[i]];
  EXPECT_EQ(&read[0]->artist(), &read[1]->artist());
  EXPECT_EQ(&read[0]->source(), &read[1]->source());
  EXPECT_EQ(&read[2]->album(), &read[3]->album());
}

TEST_F(LibraryCacheTest, AFailedCacheWriteIsReportedAndMemoryIsUnaffected) {
  // /dev/null is a device and not a folder, so nothing can be created below it, whatever rights
  // the test runs with.
  Library library2(reader, "/dev/null/library.json");
  testing::internal::CaptureStdout();
  runOnLoop(library2.addWebSource("s", {webTrack("https://h/a.mp3", "s")}));
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("Could not save library cache: "));
  EXPECT_EQ(library2.tracks().size(), 1u);
}

TEST_F(LibraryTest, WebSourcesKeepProbedTagsAcrossARefreshAndMoveToTheEnd) {
  runOnLoop(library.addWebSource(
      "a", {webTrack("https://h/1", "a", "Raw one"), webTrack("https://h/2", "a", "Raw two")}));
  runOnLoop(library.addWebSource("b", {webTrack("https://k/1", "b")}));
  std::map<std::string, Track> filled;
  filled.emplace("https://h/1", webTrack("https://h/1", "a", "Filled one", true));
  runOnLoop(library.updateWebTracks(filled));
  // The refreshed list still has the first address, lacks the second and adds a third. The filled
  // title must win over the raw one, the second track must go, and "a" moves behind "b".
  runOnLoop(library.addWebSource(
      "a", {webTrack("https://h/1", "a", "Raw one"), webTrack("https://h/3", "a", "Raw three")}));
  EXPECT_EQ(library.trackByPath("https://h/1")->title(), "Filled one");
  EXPECT_FALSE(library.trackByPath("https://h/2"));
  EXPECT_EQ(library.webSources(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(library.webTrackCount("a"), 2u);
  runOnLoop(library.removeWebSource("a"));
  EXPECT_EQ(library.webTrackCount("a"), 0u);
  EXPECT_EQ(library.tracks().size(), 1u);
}

TEST(LibraryIndexTest, OrdersListsAndSearchesAsTheScreensShowThem) {
  auto song = [](std::string path, std::string title, std::string artist, std::string album,
                 std::optional<int> year = std::nullopt, std::string genre = "Rock") {
    return std::make_shared<const Track>(Track({.path = std::move(path),
                                                .title = std::move(title),
                                                .artist = std::move(artist),
                                                .album = std::move(album),
                                                .genre = std::move(genre),
                                                .year = year}));
  };
  // The first two songs share a folder and album but not an artist, and make one album. With the
  // other Help folder, abbey road and Singles that gives four.
  const LibraryIndex index(
      {song("/a/Help/1.mp3", "Yesterday", "The Beatles", "Help", 1965),
       song("/a/Help/2.mp3", "Beatles Medley", "Various", "Help", 1965),
       song("/b/Help/1.mp3", "Help!", "The Beatles", "Help", 1965),
       song("/c/Abbey/1.mp3", "Something", "The Beatles", "abbey road", 1969),
       song("/d/x.mp3", "x", "Unknown Artist", "Singles", std::nullopt, "Unknown Genre"),
       song("/d/y.mp3", "y", "Unknown Artist", "Singles", std::nullopt, "Unknown Genre"),
       song("/d/z.mp3", "z", "Unknown Artist", "Singles", std::nullopt, "Unknown Genre")},
      {});
  EXPECT_EQ(index.albums().size(), 4u) << "the same album name in two folders is two albums";
  EXPECT_EQ(index.artists(),
            (std::vector<std::string>{"The Beatles", "Unknown Artist", "Various"}));
  // Unknown Artist has three songs, as many as The Beatles, yet comes after Various with one: the
  // placeholder goes last whatever its count.
  EXPECT_EQ(index.artistsBySongs(),
            (std::vector<std::string>{"The Beatles", "Various", "Unknown Artist"}));
  EXPECT_EQ(index.genres(), (std::vector<std::string>{"Rock", "Unknown Genre"}));
  const auto beatlesAlbums = index.albumsByArtist("The Beatles");
  ASSERT_EQ(beatlesAlbums.size(), 3u);
  // The years decide: 1969 comes after 1965, while sorting titles without regard to case would put
  // this album first.
  EXPECT_EQ(beatlesAlbums.back()->title, "abbey road");

  // The query is trimmed and case is ignored. Three songs match by artist and one by title, and
  // the title match comes first although it was second in the input.
  const auto found = index.searchTracks("  Beat ");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found.front()->title(), "Beatles Medley") << "title matches come first";
  EXPECT_TRUE(index.searchTracks("   ").empty());
  EXPECT_EQ(index.searchArtists("BEAT"), std::vector<std::string>{"The Beatles"});
  EXPECT_EQ(index.searchAlbums("abbey").size(), 1u);
}

// Songs found by artist or album come after the title matches, in title order, each once,
// whether few songs are found that way or most of the library is.
TEST(LibraryIndexTest, SearchFindsByArtistAndAlbumInTitleOrderOnce) {
  std::vector<TrackRef> songs;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(100 + i);
    songs.push_back(std::make_shared<const Track>(Track({.path = "/m/" + n + ".mp3",
                                                         .title = "Song " + n,
                                                         .artist = "Band " + n,
                                                         .album = "Album " + n,
                                                         .genre = "Pop"})));
  }
  const auto add = [&](std::string path, std::string title, std::string artist, std::string album) {
    songs.push_back(std::make_shared<const Track>(Track({.path = std::move(path),
                                                         .title = std::move(title),
                                                         .artist = std::move(artist),
                                                         .album = std::move(album),
                                                         .genre = "Pop"})));
  };
  add("/m/x/3.mp3", "Zebra", "Comet", "Comet Tails");
  add("/m/x/1.mp3", "Comet Song", "Comet", "Comet Tails");
  add("/m/y/2.mp3", "Apple", "Moon", "Comets");
  add("/m/y/4.mp3", "Moth", "Moon", "Comets");
  const LibraryIndex index(songs, {});
  const auto titles = [&](const std::string& query) {
    std::vector<std::string> found;
    for (const auto& track : index.searchTracks(query)) found.push_back(track->title());
    return found;
  };
  EXPECT_EQ(titles("comet"), (std::vector<std::string>{"Comet Song", "Apple", "Moth", "Zebra"}))
      << "few found by artist and album";
  const auto many = titles("o");
  EXPECT_EQ(many.size(), songs.size()) << "most found by artist or album, none twice";
  EXPECT_EQ(many.front(), "Comet Song");
  EXPECT_EQ(std::vector<std::string>(many.end() - 3, many.end()),
            (std::vector<std::string>{"Song 159", "Apple", "Zebra"}));
}

}  // namespace
}  // namespace hv
