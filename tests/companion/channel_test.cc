// The app's direct connection to the real companion through the real relay, on loopback
// with real webrtcbin peers: the songs of a 2,500-song folder, files read whole and from an
// offset, pictures, a companion that dies in the middle of a read and comes back, and the
// offers and answers that either side refuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "app/async/timers.h"
#include "app/computer/music_servers.h"
#include "app/computer/protocol/signed_payload.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "tests/companion/companion_fixture.h"
#include "tests/library/tag_bytes.h"
#include "tests/support/memory_stores.h"

namespace hv::test {
namespace {

// 50 artists with 5 albums of 10 songs, and one long song.
constexpr int kArtists = 50;
constexpr int kAlbums = 5;
constexpr int kTracks = 10;
// 50 * 5 * 10 + 1 = 2501, the count the companion has to report before the tests go on. The page
// test expects it too, as reports of 1000, 2000 and 2501.
constexpr int kSongs = kArtists * kAlbums * kTracks + 1;
const fs::path kLongSong = "Big Band/Live/Whole Night.mp3";
// Long enough that a read of it is still under way when the companion is killed.
constexpr int kLongSongFrames = 12'000;

// A tagged MP3 whose audio bytes follow a pattern, so a copy off by one byte shows.
void writePatternedSong(const fs::path& path, std::string_view title, std::string_view artist,
                        std::string_view album, int frames) {
  using namespace tag_bytes;
  // The title written here is the one songsByPlace() looks songs up by, so a changed tag changes
  // the keys the tests use.
  Bytes bytes =
      id3Tag(3, id3Frame(3, "TIT2", latin1Body(title)) + id3Frame(3, "TPE1", latin1Body(artist)) +
                    id3Frame(3, "TALB", latin1Body(album)));
  // Each frame is filled up to 417 bytes, so the long song has 12,000 * 417 = 5,004,000 bytes of
  // audio. The byte at place 100 is 100 in frame 0 and (31 + 100) % 251 = 131 in frame 1, so
  // neighbouring frames differ.
  for (int i = 0; i < frames; ++i) {
    Bytes frame = mpeg1Header();
    for (std::size_t at = frame.size(); at < 417; ++at)
      frame.push_back(static_cast<std::uint8_t>((std::size_t(i) * 31 + at) % 251));
    bytes += frame;
  }
  fs::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before a companion can scan it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// A file that starts as a JPEG image does.
std::string jpeg(const std::string& text) {
  // Only these four bytes mark it as a picture. The rest is plain text, different for each file,
  // so a test can tell which picture came back.
  return "\xFF\xD8\xFF\xE0" + text;
}

// The target comes first, as in create_symlink. A name before :: is looked up among namespaces and
// types only, so this function does not hide the link:: helpers used further down.
void link(const fs::path& target, const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

// Pads to two digits: name("Artist", 3) is "Artist 03" and name("Artist", 12) is "Artist 12". Up
// to 99 the order of the texts is then the order of the numbers.
std::string name(const char* prefix, int number) {
  return prefix + std::string(number < 10 ? " 0" : " ") + std::to_string(number);
}

// The real facility, keeping each channel the app makes, so a test can watch and fail one.
class WatchedPeers final : public platform::PeerConnectionFactory {
 public:
  // Holds the real factory by reference only, so that one must outlive this object; the fixture
  // declares peers before watched for that.
  explicit WatchedPeers(platform::PeerConnectionFactory& real) : _real(real) {}

  // Both overloads wrap what they make. A peer handed out unwrapped would leave its channels out
  // of the list below.
  std::unique_ptr<platform::PeerConnection> create(std::vector<std::string> stun) override {
    return std::make_unique<Watched>(*this, _real.create(std::move(stun)));
  }
  std::unique_ptr<platform::PeerConnection> create(const platform::IceServers& servers) override {
    return std::make_unique<Watched>(*this, _real.create(servers));
  }

  // In the order they were made, over all peers and all apps of a test. Nothing is taken out, so
  // an index stays valid: the lanes test notes the size before opening lanes and finds the first
  // lane's channel there.
  std::vector<std::shared_ptr<platform::DataChannel>> channels;

 private:
  // Passes each call on to the real peer and adds something only in createDataChannel. Channels
  // that the other side opens, heard through onDataChannel, are not kept.
  class Watched final : public platform::PeerConnection {
   public:
    Watched(WatchedPeers& owner, std::unique_ptr<platform::PeerConnection> real)
        : _owner(owner), _real(std::move(real)) {}
    // The list and the caller share one channel object, so closing it through the list fails the
    // very channel the connection is using.
    std::shared_ptr<platform::DataChannel> createDataChannel(std::string label) override {
      auto channel = _real->createDataChannel(std::move(label));
      _owner.channels.push_back(channel);
      return channel;
    }
    Task<platform::SessionDescription> createOffer() override { return _real->createOffer(); }
    std::optional<platform::SessionDescription> localDescription() const override {
      return _real->localDescription();
    }
    Task<platform::SessionDescription> createAnswer(platform::SessionDescription offer) override {
      return _real->createAnswer(std::move(offer));
    }
    Task<void> acceptAnswer(platform::SessionDescription answer) override {
      return _real->acceptAnswer(std::move(answer));
    }
    platform::PeerState state() const override { return _real->state(); }
    Subscription onStateChanged(std::function<void(platform::PeerState)> listener) override {
      return _real->onStateChanged(std::move(listener));
    }
    platform::ConnectedPath connectedPath() const override { return _real->connectedPath(); }
    Subscription onDataChannel(
        std::function<void(std::shared_ptr<platform::DataChannel>)> listener) override {
      return _real->onDataChannel(std::move(listener));
    }
    void close() override { _real->close(); }

   private:
    WatchedPeers& _owner;
    std::unique_ptr<platform::PeerConnection> _real;
  };

  platform::PeerConnectionFactory& _real;
};

// The music folder, the relay and the companion, made once: scanning 2,500 songs is the
// slow part, and the companion's cache makes its restarts quick.
struct Computer {
  Computer() {
    // Two frames for each short song keep 2,500 files small. All files and links are in place
    // before start(), since the companion's first scan has to count them.
    for (int artist = 1; artist <= kArtists; ++artist)
      for (int album = 1; album <= kAlbums; ++album)
        for (int track = 1; track <= kTracks; ++track)
          writePatternedSong(music / name("Artist", artist) / name("Album", album) /
                                 (name("Song", track) + ".mp3"),
                             name("Song", track) + " of " + name("Album", album),
                             name("Artist", artist), name("Album", album), 2);
    writePatternedSong(music / kLongSong, "Whole Night", "Big Band", "Live", kLongSongFrames);
    // The mixed case of the name is part of the test: this cover has to be found all the same.
    writeFile(music / "Artist 01/Album 01/Cover.JPG", jpeg("a cover of album 1"));
    writeFile(music / "Artist 02/artist.jpg", jpeg("a picture of artist 2"));
    // Files of this computer outside the music folders, and names in them that lead there
    // or are pictures in name only.
    writeFile(outside / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
    // It begins as a JPEG does, so its contents give no reason to refuse the links to it; what is
    // left is that they are links leading outside.
    writeFile(outside / "private.jpg", jpeg("a private picture"));
    link(outside / "passwd", music / "Artist 03/Album 01/cover.jpg");
    link(outside / "private.jpg", music / "Artist 03/Album 02/cover.jpg");
    // The opposite case: an ordinary file in the right place with the right name, whose contents
    // alone are wrong.
    writeFile(music / "Artist 03/Album 03/cover.jpg", "a cover in name only");
    link(outside / "private.jpg", music / "Artist 04/artist.jpg");
    start();
  }
  // Serves for the first start and for restarts, always on the same music, data folder and relay,
  // so a new companion finds what the last one stored.
  void start() {
    // Let go of first, because the assignment below would make the new companion before destroying
    // the old one, and both would then use one data folder.
    companion.reset();
    // Thousands of songs: measuring each one's loudness would cost every test here seconds
    // and change the list's version while a test reads it.
    companion = std::make_unique<CompanionProcess>(music, data, relay.url(),
                                                   std::vector<std::string>{"--no-loudness"});
    companion->process().waitForLine("harmovia-server library: " + std::to_string(kSongs), 120s);
  }
  // Ends the companion as a power cut would: no goodbye to anyone.
  void kill() {
    ::kill(companion->process().pid(), SIGKILL);
    // Waits for the process to be gone. The companion pointer stays set to the dead process until
    // start() replaces it.
    companion->process().waitForExit(5s);
  }

  // Members are made from top to bottom and destroyed in reverse. The paths and the relay's
  // database need the folder, and the companion needs the relay, so the companion goes first and
  // the folder last.
  TempFolder folder;
  fs::path music = folder.path() / "Music";
  fs::path data = folder.path() / "data";
  fs::path outside = folder.path() / "outside";
  RelayProcess relay{"sqlite:" + (folder.path() / "relay.db").string()};
  std::unique_ptr<CompanionProcess> companion;
};

// All tests share one Computer, while each test gets an app of its own with a new loop, empty
// stores and a new pairing. A test that kills or resets the shared companion has to start it again
// for the tests after it.
class ChannelTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is made, which matters because the initializer of servers
  // already reads computer's relay address.
  static void SetUpTestSuite() { computer = new Computer; }
  static void TearDownTestSuite() {
    delete computer;
    computer = nullptr;
  }

  void TearDown() override {
    // The pointer is checked because a test may have stopped halfway with the companion reset.
    if (HasFailure() && computer->companion)
      for (const auto& line : computer->companion->process().lines())
        std::cout << "companion: " << line << "\n";
    // The test body has returned, so its own connection pointers are gone. The connections are
    // dropped while the loop and the peer factory still exist, as both are needed to take the
    // peers down.
    servers->dropAll();
    servers.reset();
    // The webrtcbins are taken down on workers; the test waits for them.
    iterateUntil([this] { return peers.running() == 0; }, 5s);
  }

  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 30s) {
    return runOnLoop(std::move(task), limit);
  }
  // Turns a failure into its sentence, so a test can compare the words a person would see. Only
  // RelayException is caught; any other exception fails the test. A task that succeeds gives "no
  // failure", which matches no expected sentence.
  template <class T>
  std::string failureOf(Task<T> task, std::chrono::milliseconds limit = 30s) {
    try {
      run(std::move(task), limit);
    } catch (const RelayException& error) {
      return error.what();
    }
    return "no failure";
  }

  // Pairs `app` with `companion` as a person would, with its shown code.
  std::shared_ptr<PcConnection> pairedConnection(CompanionProcess& companion, MusicServers& app) {
    // The code is shown by the companion and typed into the app. That the app is done does not
    // show that the companion has stored the app's key, so the next line waits for that before a
    // connection is tried.
    const PairedServer paired = run(app.pairWithCode(companion.showCode(), "Car"));
    EXPECT_TRUE(companion.waitUntilPaired(run(app.relay().publicKey())));
    return app.connection(paired);
  }
  std::shared_ptr<PcConnection> pairedConnection() {
    return pairedConnection(*computer->companion, *servers);
  }
  // The song records by folder and title ("Music/Artist 01/Album 01/Song 01 of Album 01").
  std::map<std::string, json> songsByPlace(PcConnection& connection) {
    // The folder begins with the name of the served folder: the long song is "Music/Big
    // Band/Live/Whole Night" here, but "Big Band/Live/Whole Night" for a companion that serves the
    // Big Band folder itself. Two songs with one folder and title would leave only the later one.
    std::map<std::string, json> byTitle;
    // The loop runs over a member of a temporary, and the language keeps the whole temporary alive
    // for it. That would not hold for a reference returned by a function called on it.
    for (const auto& record : run(connection.library(nullptr), 60s).tracks)
      byTitle[record["f"].get<std::string>() + "/" + record["t"].get<std::string>()] = record;
    return byTitle;
  }
  // A length of 0 asks for all from start to the end of the file.
  Bytes read(PcConnection& connection, const std::string& id, std::int64_t start,
             std::int64_t length) {
    // The stream is a named local so that it lives until run() has finished the task reading from
    // it.
    ByteStream stream = connection.read(id, start, length);
    return run(stream.readAll(), 60s);
  }
  static Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

  static inline Computer* computer = nullptr;
  // The order of these members counts: the scheduler comes before its scope, peers before watched,
  // and the stores and the HTTP client before servers, whose initializer calls appOn() and uses
  // them.
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient http;
  webrtc::GstPeerConnectionFactory peers{{"127.0.0.1"}};
  WatchedPeers watched{peers};
  MemoryStore preferences;
  MemorySecrets secrets;
  std::unique_ptr<MusicServers> servers = appOn(preferences, secrets);

  // The stores make the app: called with other stores it gives a second device, which the
  // companion pairs and counts separately. Both apps share watched, so their channels land in one
  // list.
  std::unique_ptr<MusicServers> appOn(MemoryStore& store, MemorySecrets& keys) {
    store.values["relayUrl"] = computer->relay.url();
    return std::make_unique<MusicServers>(
        MusicServers::Collaborators{.preferences = store,
                                    .secrets = keys,
                                    .http = http,
                                    .crypto = crypto,
                                    .relayUrl = computer->relay.url(),
                                    .peers = &watched,
                                    .stunServers = {}});
  }
};

TEST_F(ChannelTest, TheWholeSongListComesInThreePagesOfOneVersion) {
  auto connection = pairedConnection();
  const json hello = run(connection->hello());
  EXPECT_EQ(hello["songs"], kSongs);
  EXPECT_EQ(hello["name"], "Den PC");
  ASSERT_TRUE(hello["library_version"].is_string());

  // Each entry is one call of the listener, with the songs received so far and the total. 2501
  // songs in pages of 1000 give three calls, the last for a page of 501.
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto list = run(connection->library([&](std::int64_t received, std::int64_t total) {
    progress.emplace_back(received, total);
  }),
                        60s);
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                          {1000, kSongs}, {2000, kSongs}, {kSongs, kSongs}}));
  // Holds only if the list did not change between the hello and the last page, one reason the
  // companion runs without measuring loudness.
  EXPECT_EQ(list.version, hello["library_version"].get<std::string>());
  ASSERT_EQ(list.tracks.size(), std::size_t(kSongs));
  std::set<std::string> ids;
  for (const auto& record : list.tracks) {
    const std::string id = record["id"];
    // Without a slash or a dot an identifier cannot be a path or a file name.
    EXPECT_EQ(id.find_first_of("/."), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), std::size_t(kSongs)) << "every song has an identifier of its own";
  const json& first = list.tracks.front();
  EXPECT_EQ(first["f"], "Music/Artist 01/Album 01");
  EXPECT_EQ(first["t"], "Song 01 of Album 01");
  EXPECT_EQ(first["ext"], ".mp3");

  // The same order and the same identifiers when asked again.
  const auto again = run(connection->library(nullptr), 60s);
  EXPECT_EQ(again.tracks, list.tracks);
}

TEST_F(ChannelTest, AFileIsReadWholeOrFromAnOffsetByteForByte) {
  auto connection = pairedConnection();
  const auto songs = songsByPlace(*connection);
  const std::string id = songs.at("Music/Big Band/Live/Whole Night")["id"];
  const std::string file = readFile(computer->music / kLongSong);
  // The reads below reach up to byte 3,000,000, so a shorter file would make them test something
  // else.
  ASSERT_GT(file.size(), 4'000'000u);

  EXPECT_TRUE(read(*connection, id, 0, 0) == bytesOf(file)) << "the whole file";
  EXPECT_TRUE(read(*connection, id, 100'000, 200'000) == bytesOf(file.substr(100'000, 200'000)));
  EXPECT_TRUE(read(*connection, id, std::int64_t(file.size()) - 1000, 0) ==
              bytesOf(file.substr(file.size() - 1000)))
      << "from an offset to the end";
  EXPECT_TRUE(read(*connection, id, 5, 2'000'000'000) == bytesOf(file.substr(5)))
      << "a length past the end stops at the end";
  // An offset equal to the size is still valid and gives an empty read; one byte further, in the
  // next check, is refused.
  EXPECT_TRUE(read(*connection, id, std::int64_t(file.size()), 0).empty());
  EXPECT_EQ(failureOf(connection->read(id, std::int64_t(file.size()) + 1, 0).readAll()),
            "That part of the song isn’t there.");
  EXPECT_EQ(failureOf(connection->read("NoSuchSongHere", 0, 0).readAll()),
            "That song isn’t on Den PC any more.");

  // Two reads at once: their frames interleave and each arrives whole.
  ByteStream one = connection->read(id, 0, 1'000'000);
  ByteStream two = connection->read(id, 2'000'000, 1'000'000);
  std::optional<Bytes> first, second;
  // The lambda captures nothing, so all it needs is in the coroutine's own frame as parameters.
  // They are references, so the streams and results must outlive both tasks, which the wait below
  // sees to.
  auto readInto = [](ByteStream& stream, std::optional<Bytes>& into) -> Task<void> {
    auto reading = stream.readAll();
    into = co_await std::move(reading);
  };
  SpawnHandle readingOne = spawn(readInto(one, first));
  SpawnHandle readingTwo = spawn(readInto(two, second));
  ASSERT_TRUE(iterateUntil([&] { return first && second; }, 30s));
  EXPECT_TRUE(*first == bytesOf(file.substr(0, 1'000'000)));
  EXPECT_TRUE(*second == bytesOf(file.substr(2'000'000, 1'000'000)));
}

// Reads the long song through eight lanes, closes the first one partway and checks that the bytes
// still come complete and in order, with the main link and the other seven lanes untouched.
TEST_F(ChannelTest, ALargeReadSpreadsOverLanesInOrderAndOutlivesALaneThatFails) {
  auto connection = pairedConnection();
  const std::string id = songsByPlace(*connection).at("Music/Big Band/Live/Whole Night")["id"];
  const std::string file = readFile(computer->music / kLongSong);
  EXPECT_EQ(run(connection->hello())["lanes"], 8);
  // The channels made so far belong to the main link. Lane channels are added after them, so lane
  // i of laneBytes is channel mainChannels + i.
  const std::size_t mainChannels = watched.channels.size();
  connection->openLanes();
  ASSERT_TRUE(iterateUntil([&] { return connection->lanesOpen() == 8; }, 30s));
  // What came on each lane's channel.
  std::vector<std::size_t> laneBytes(watched.channels.size() - mainChannels);
  // Declared after laneBytes, so the listeners, which hold a reference to it, are gone before it
  // is. They must stay alive for the whole read or the counts stop.
  std::vector<Subscription> counting;
  for (std::size_t lane = 0; lane < laneBytes.size(); ++lane)
    counting.push_back(watched.channels[mainChannels + lane]->onBinary(
        [&laneBytes, lane](const Bytes& frame) { laneBytes[lane] += frame.size(); }));

  ByteStream stream = connection->read(id, 0, std::int64_t(file.size()));
  Bytes received;
  bool failed = false;
  auto readAll = [&]() -> Task<void> {
    for (;;) {
      auto next = stream.next();
      auto chunk = co_await std::move(next);
      if (!chunk) break;
      received.insert(received.end(), chunk->begin(), chunk->end());
      // A lane that carried pieces fails while the read goes on.
      if (!failed && received.size() > 1'000'000 && laneBytes[0] > 0) {
        // Set once, so only one lane is closed. At just over 1,000,000 of some 5,004,000 bytes,
        // most of the read is still to come.
        failed = true;
        // Closed beneath the connection, which is not told by the test and has to notice from the
        // channel itself.
        watched.channels[mainChannels]->close();
      }
    }
  };
  run(readAll(), 60s);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(received == bytesOf(file)) << "every byte once, in order";
  // Counts the seven lanes that were not closed. At least six must have carried something, which
  // leaves room for one that got no piece.
  EXPECT_GE(std::count_if(laneBytes.begin() + 1, laneBytes.end(), [](auto n) { return n > 0; }), 6)
      << "the pieces went over the lanes";
  // The close of the failed lane's channel is heard on the loop; the read may end first.
  EXPECT_TRUE(iterateUntil([&] { return connection->lanesOpen() == 7u; }, 10s))
      << "only the failed lane went, and it did: " << connection->lanesOpen() << " open";
  EXPECT_TRUE(connection->isOpen());
  // A short read is never split.
  EXPECT_TRUE(read(*connection, id, 10, 1000) == bytesOf(file.substr(10, 1000)));
}

TEST_F(ChannelTest, PicturesComeFromTheAlbumsFolderOrTheArtistsElseThereIsNone) {
  auto connection = pairedConnection();
  const auto songs = songsByPlace(*connection);
  const std::string withCover = songs.at("Music/Artist 01/Album 01/Song 03 of Album 01")["id"];
  const std::string withoutCover = songs.at("Music/Artist 01/Album 02/Song 03 of Album 02")["id"];

  // Asked for by song 3 but found in its album's folder. An album without a cover and an unknown
  // song both give no value rather than an exception.
  EXPECT_EQ(run(connection->art(withCover)), bytesOf(jpeg("a cover of album 1")));
  EXPECT_EQ(run(connection->art(withoutCover)), std::nullopt);
  EXPECT_EQ(run(connection->art("NoSuchSongHere")), std::nullopt);
  // The folder is "Artist 02"; the name is asked for in other letter case and still matches.
  EXPECT_EQ(run(connection->artistArt("artist 02")), bytesOf(jpeg("a picture of artist 2")));
  EXPECT_EQ(run(connection->artistArt("Artist 03")), std::nullopt);
  EXPECT_EQ(run(connection->artistArt("Nobody")), std::nullopt);
  // An absent picture gives the caller no reason, so the reason is looked for where the app keeps
  // its last error. It is cleared first because the calls above may have left the same words.
  servers->clearRecentPcServerError();
  run(connection->artistArt("Nobody"));
  EXPECT_EQ(servers->recentPcServerError(), "No picture");
}

TEST_F(ChannelTest, APictureThatIsALinkOrNoPictureIsNotSent) {
  auto connection = pairedConnection();
  const auto songs = songsByPlace(*connection);
  // coverOf("Album 02") asks for the picture of "Music/Artist 03/Album 02/Song 01 of Album 02".
  // at() throws if the song is not in the list, so a wrong place cannot pass as a missing picture.
  auto coverOf = [&](const std::string& album) {
    return run(
        connection->art(songs.at("Music/Artist 03/" + album + "/Song 01 of " + album)["id"]));
  };
  EXPECT_EQ(coverOf("Album 01"), std::nullopt) << "a link to a text file";
  EXPECT_EQ(coverOf("Album 02"), std::nullopt) << "a link to a picture outside the music folders";
  EXPECT_EQ(coverOf("Album 03"), std::nullopt) << "a text file named as a cover";
  EXPECT_EQ(run(connection->artistArt("Artist 04")), std::nullopt) << "a link to a picture";
}

TEST_F(ChannelTest, ASongOrFolderReplacedByALinkIsNotRead) {
  // A companion and a folder of its own, since this test replaces files that other tests would
  // need.
  TempFolder small;
  const fs::path music = small.path() / "Music";
  writePatternedSong(music / "Band/Album/Kept.mp3", "Kept", "Band", "Album", 20);
  writePatternedSong(music / "Band/Album/Linked.mp3", "Linked", "Band", "Album", 20);
  writePatternedSong(music / "Band/Other/Moved.mp3", "Moved", "Band", "Other", 20);
  // Not looked at again during the test: the list still names what the links replace.
  CompanionProcess den(music, small.path() / "data", computer->relay.url(),
                       {"--rescan-seconds", "3600"});
  ASSERT_TRUE(den.process().waitForLine("harmovia-server library: 3 songs", 30s));
  auto connection = pairedConnection(den, *servers);
  // The identifiers are fetched before anything is replaced, so the reads below use ones the
  // companion itself gave out.
  const auto songs = songsByPlace(*connection);
  writeFile(small.path() / "outside/Linked.mp3", "a private file");
  writeFile(small.path() / "outside/Other/Moved.mp3", "a private file");
  fs::remove(music / "Band/Album/Linked.mp3");
  fs::create_symlink(small.path() / "outside/Linked.mp3", music / "Band/Album/Linked.mp3");
  // The second case: the song's own name leads to an ordinary file, and the link is the folder
  // above it. A check of the last part of the path alone would not notice.
  fs::remove_all(music / "Band/Other");
  fs::create_directory_symlink(small.path() / "outside/Other", music / "Band/Other");

  for (const char* place : {"Music/Band/Album/Linked", "Music/Band/Other/Moved"})
    EXPECT_EQ(failureOf(connection->read(songs.at(place)["id"], 0, 0).readAll()),
              "Den PC couldn’t read that song.")
        << place;
  // Kept.mp3 shares its folder with the linked song, so one bad file must not make its neighbours
  // unreadable.
  EXPECT_TRUE(read(*connection, songs.at("Music/Band/Album/Kept")["id"], 0, 0) ==
              bytesOf(readFile(music / "Band/Album/Kept.mp3")));
}

// What a process holds: its resident memory and its open descriptors.
struct Holding {
  long residentKb = 0;
  long descriptors = 0;
};

// Reads Linux's /proc. For a process that is gone, both numbers stay 0.
Holding holdingOf(pid_t pid) {
  Holding holding;
  const fs::path process = "/proc/" + std::to_string(pid);
  std::ifstream status(process / "status");
  // The value follows the label as blanks, digits and "kB"; stol skips the blanks and stops after
  // the digits.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) holding.residentKb = std::stol(line.substr(6));
  // Descriptors may close and the process may end while the folder is being listed. With an error
  // code the count just stops there instead of throwing.
  std::error_code error;
  for (fs::directory_iterator entry(process / "fd", error), end; !error && entry != end;
       entry.increment(error))
    ++holding.descriptors;
  return holding;
}

TEST_F(ChannelTest, ThreeThousandReadsAtOnceAreAnsweredInTurnWithFewDescriptorsAndLittleMemory) {
  TempFolder small;
  // Memory freed is memory free here, as without the address sanitizer.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Adds to options already set instead of replacing them: "detect_leaks=0" becomes
  // "detect_leaks=0:quarantine_size_mb=0", and without any there is no leading colon.
  const std::string options = std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                              (sanitizer && *sanitizer ? ":" : "") + "quarantine_size_mb=0";
  CompanionProcess den(computer->music / "Big Band", small.path(), computer->relay.url(), {},
                       {.user = {}, .environment = {options}});
  ASSERT_TRUE(den.process().waitForLine("harmovia-server library: 1 songs", 30s));
  auto connection = pairedConnection(den, *servers);
  const std::string id = songsByPlace(*connection).at("Big Band/Live/Whole Night")["id"];
  const std::string file = readFile(computer->music / kLongSong);
  // One read before the baseline, so that what the first read sets up counts as held before and
  // not as the cost of the 3,000.
  ASSERT_EQ(read(*connection, id, 0, 1000).size(), 1000u);
  const Holding before = holdingOf(den.process().pid());

  constexpr int kReads = 3000;
  constexpr std::size_t kLength = 8 * 1024;
  // Spreads the reads over the file: read 3 starts at 4791, the last at 2999 * 1597 = 4,789,403.
  // The remainder keeps offset plus length inside the file, so each answer is a full 8 KB.
  auto offsetOf = [&](int read) { return std::size_t(read) * 1597 % (file.size() - kLength); };
  std::vector<ByteStream> streams;
  // Needed, not just faster: each running task holds a reference to its stream in this vector, and
  // growing it would move the streams away from under them. The answers are given their full size
  // at once for the same reason.
  streams.reserve(kReads);
  std::vector<std::optional<Bytes>> answers(kReads);
  int answered = 0;
  // A failed read still counts as answered, so the wait ends. Its answer stays empty, and the
  // check at the end names which read it was.
  auto readInto = [&](ByteStream& stream, std::optional<Bytes>& into) -> Task<void> {
    try {
      auto reading = stream.readAll();
      into = co_await std::move(reading);
    } catch (const RelayException&) {
    }
    ++answered;
  };
  std::vector<SpawnHandle> reading;
  for (int i = 0; i < kReads; ++i) {
    streams.push_back(connection->read(id, std::int64_t(offsetOf(i)), std::int64_t(kLength)));
    reading.push_back(spawn(readInto(streams.back(), answers[std::size_t(i)])));
  }
  Holding most = before;
  auto sampled = std::chrono::steady_clock::now();
  ASSERT_TRUE(iterateUntil(
      [&] {
        // Looks at most once every 20 ms, as listing /proc on each turn of the loop would slow
        // down the reads being measured.
        if (std::chrono::steady_clock::now() - sampled > 20ms) {
          const Holding now = holdingOf(den.process().pid());
          // The two peaks are kept apart and may come from different moments.
          most = {std::max(most.residentKb, now.residentKb),
                  std::max(most.descriptors, now.descriptors)};
          sampled = std::chrono::steady_clock::now();
        }
        return answered == kReads;
      },
      60s));
  for (int i = 0; i < kReads; ++i)
    ASSERT_TRUE(answers[std::size_t(i)] &&
                *answers[std::size_t(i)] == bytesOf(file.substr(offsetOf(i), kLength)))
        << "read " << i;
  // Measured: 9 more descriptors and 18 MB more memory, where one file and one buffer for
  // every read made 2,290 descriptors and 77 MB.
  EXPECT_LT(most.descriptors, before.descriptors + 20);
  // In kilobytes, so 40 MB: above the measured 18 MB with room to spare, and well below the 77 MB
  // of a buffer for every read.
  EXPECT_LT(most.residentKb, before.residentKb + 40 * 1024);
}

TEST_F(ChannelTest, ACompanionKilledMidReadFailsTheReadAndItsRestartIsReachedAgain) {
  auto connection = pairedConnection();
  // Silence for a second, not the real quarter of a minute, is taken for a lost connection.
  connection->setLimits({.stall = {.checkEvery = 250ms, .limit = 1s}});
  const std::string id = songsByPlace(*connection).at("Music/Big Band/Live/Whole Night")["id"];
  ByteStream stream = connection->read(id, 0, 0);
  // The first piece has to arrive before the kill, or the failure would be one of starting a read
  // and not of losing it.
  ASSERT_TRUE(run(stream.next())) << "the read is under way";
  computer->kill();

  // Keeps this value if the stream ends normally, so a read that finished in spite of the kill
  // fails the comparison.
  std::string failure = "no failure";
  auto readToTheEnd = [&]() -> Task<void> {
    try {
      for (;;) {
        auto next = stream.next();
        if (!co_await std::move(next)) break;
      }
    } catch (const RelayException& error) {
      failure = error.what();
    }
  };
  run(readToTheEnd(), 20s);
  EXPECT_EQ(failure, "Lost the connection to Den PC");

  // Starts on the same data folder, so the companion still knows this app and no new pairing is
  // needed. The tests that follow need it running too.
  computer->start();
  run(connection->ensureConnected(), 45s);
  EXPECT_EQ(run(connection->hello())["songs"], kSongs);
}

TEST_F(ChannelTest, AnAppTheCompanionForgotIsToldSoInItsWords) {
  auto connection = pairedConnection();
  computer->companion.reset();
  // Removed while no companion runs, so the next one starts without the pairing although the app
  // still has its own half. Later tests pair anew and do not miss it.
  fs::remove(computer->data / "paired-devices.json");
  computer->start();
  EXPECT_EQ(failureOf(connection->ensureConnected(true), 45s),
            "Den PC doesn’t know this device. Remove Den PC here and pair it again.");
}

TEST_F(ChannelTest, AnAppOverTheLimitIsRefusedWithTheCompanionsSentence) {
  TempFolder small;
  // Serves one artist's folder, 5 albums of 10 songs, hence the 50 in the line waited for and in
  // the last hello.
  CompanionProcess den(computer->music / "Artist 01", small.path(), computer->relay.url(),
                       {"--most-apps", "1"});
  ASSERT_TRUE(den.process().waitForLine("harmovia-server library: 50 songs", 60s));
  // Declared before the laptop's app, which uses them, and so destroyed after it.
  MemoryStore laptopPreferences;
  MemorySecrets laptopSecrets;
  auto laptop = appOn(laptopPreferences, laptopSecrets);
  auto car = pairedConnection(den, *servers);
  // Both apps can pair in spite of the limit of one; it is the connection that takes up the place.
  auto other = pairedConnection(den, *laptop);

  run(car->ensureConnected(), 45s);
  EXPECT_EQ(failureOf(other->ensureConnected(), 45s),
            "Den PC has too many devices connected right now. Try again when one of them stops "
            "playing.");
  // The place is the car's for as long as it keeps its connection.
  car->close();
  run(other->ensureConnected(true), 45s);
  EXPECT_EQ(run(other->hello())["songs"], 50);
  // TearDown drops only the connections of servers and then waits for every peer to be gone, so
  // this app has to drop its own.
  laptop->dropAll();
}

// Rebuilds a device's signing keys from the seed in its secrets. at() throws while no seed is
// stored, which is why the test below first asks the stranger for its public key and drops the
// result.
platform::Ed25519KeyPair keysOf(RelayDevice& device) {
  return crypto.keyPairFromSeed(
      *link::fixedFromBase64<32>(device.secrets.values.at(RelayClient::kSeedName)));
}

TEST_F(ChannelTest, AnAnswerSignedByAnotherKeyIsIgnored) {
  // A computer played by the test, paired with the app, that signs with a key not its own.
  RelayDevice attic(http, crypto), stranger(http, crypto);
  attic.use(computer->relay.url());
  stranger.use(computer->relay.url());
  const std::string atticKey = run(attic.client->publicKey());
  run(stranger.client->publicKey());
  const std::string code = link::newPairCode(crypto);
  const auto macKey = link::pairMacKey(crypto, code);
  // The pairing itself is genuine: the MAC is made from the shown code over Attic's real key and
  // name. The app therefore accepts Attic, and only the answer later on is wrong.
  run(attic.client->call("pair/open",
                         {{"lookup", link::pairLookup(crypto, code)},
                          {"server_name", "Attic"},
                          {"server_mac", link::serverMac(crypto, macKey, atticKey, "Attic")}}));
  const PairedServer paired = run(servers->pairWithCode(code, "Car"));

  auto answerWithAnotherKey = [&]() -> Task<void> {
    // At 100 ms a turn this polls for at least ten seconds, then gives up quietly, and the app's
    // own limit decides the test.
    for (int poll = 0; poll < 100; ++poll) {
      auto polling = attic.client->call("signal/poll", nlohmann::ordered_json::object());
      const json messages = (co_await std::move(polling))["messages"];
      for (const auto& message : messages) {
        const json payload = json::parse(message["payload"].get<std::string>());
        if (payload["type"] != "offer") continue;
        // "v=0" is no usable session description. The test expects the sentence about the
        // signature, so the signature has to be checked before the description is used.
        const nlohmann::ordered_json p = {{"session", message["session"]}, {"sdp", "v=0"}};
        // Sent by Attic itself, to the right app and in the right session, so the signing key is
        // the one thing that does not fit.
        const nlohmann::ordered_json reply = {
            {"to_app", message["from"]},
            {"session", message["session"]},
            {"payload", link::signPayload(crypto, keysOf(stranger), "answer", p.dump())}};
        auto sending = attic.client->call("signal/send", reply);
        co_await std::move(sending);
        co_return;
      }
      co_await hv::sleep(100ms);
    }
  };
  // Runs on the same loop that failureOf() turns, so the offer is answered while the app waits.
  // The handle is kept until the check is done.
  SpawnHandle answering = spawn(answerWithAnotherKey());
  EXPECT_EQ(failureOf(servers->connection(paired)->ensureConnected(true), 45s),
            "The answer wasn’t signed by Attic; ignored for safety.");
}

}  // namespace
}  // namespace hv::test
