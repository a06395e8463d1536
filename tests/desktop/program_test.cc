// The harmovia program on the desktop: files given on the command line, the media session
// on D-Bus and taking up the last list after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/desktop/mpris_service.h"
#include "app/library/file_names.h"
#include "app/library/track.h"
#include "app/metadata/cover_rules.h"
#include "app/platform/application_id.h"
#include "tests/desktop/session_bus.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    char pattern[] = "/tmp/harmovia-desktop-XXXXXX";
    home = mkdtemp(pattern);
  }
  void TearDown() override {
    if (!home.empty()) std::filesystem::remove_all(home);
  }

  // Songs long enough to seek into, named as their titles will read.
  std::vector<std::string> songFiles(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    int frequency = 330;
    // Untagged, in an artist's album folder: opened, they are named as a scan names them.
    std::filesystem::create_directories(home / "Band" / "Album");
    for (const auto& name : names) {
      const auto path = home / "Band" / "Album" / (name + ".flac");
      std::filesystem::copy_file(sineFlac(90, frequency += 110), path);
      paths.push_back(path.string());
    }
    return paths;
  }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments,
                                      std::vector<std::string> environment = {}) {
    environment.push_back("ASAN_OPTIONS=intercept_tls_get_addr=0:fast_unwind_on_malloc=0");
    environment.push_back("HARMOVIA_AUDIO_SINK=fakesink sync=true");
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back(bus.environment());
    return std::make_unique<ChildProcess>(HV_PROGRAM, arguments, environment);
  }

  static std::string published(ChildProcess& program) {
    const auto line = program.waitForLine(MprisService::kPublished, 30s);
    return line ? line->substr(std::string(MprisService::kPublished).size()) : "";
  }

  std::string playerctl(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"playerctl", "-p", name});
    return runCommand(arguments, {bus.environment()}).output;
  }

  // Asks until the answer is `wanted` (at most `limit`); gives the last answer.
  std::string awaitAnswer(const std::string& name, const std::vector<std::string>& arguments,
                          const std::string& wanted, std::chrono::milliseconds limit = 20s) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      answer = playerctl(name, arguments);
      if (answer == wanted) break;
      std::this_thread::sleep_for(200ms);
    }
    return answer;
  }

  double position(const std::string& name) {
    const auto text = playerctl(name, {"position"});
    return text.empty() ? -1 : std::stod(text);
  }

  std::filesystem::path home;
  PrivateSessionBus bus;
};

const std::vector<std::string> kStatus = {"metadata", "--format",
                                          "{{title}}|{{artist}}|{{status}}"};

TEST_F(ProgramTest, PlaysTheFileItIsGivenAndShowsItOnTheMediaSession) {
  const auto files = songFiles({"First Song"});
  auto program = start({files[0]});
  const auto name = published(*program);
  ASSERT_EQ(name, MprisService::kBusName);
  EXPECT_EQ(awaitAnswer("harmovia", kStatus, "First Song|Band|Playing"), "First Song|Band|Playing");
}

// A file the library does not know plays under its own tags, not its file name, and its
// folder's picture is its album's cover, kept under the album's own name.
TEST_F(ProgramTest, AFileItIsGivenIsShownByItsTags) {
  const auto folder = home / "Suns";
  std::filesystem::create_directories(folder);
  const auto path = folder / "opened.flac";
  std::filesystem::copy_file(taggedFlac(), path);
  const std::string picture = "a folder picture of Suns";
  std::ofstream(folder / "cover.jpg") << picture;
  auto program = start({path.string()});
  ASSERT_EQ(published(*program), MprisService::kBusName);
  const std::vector<std::string> metadata = {"metadata", "--format",
                                             "{{title}}|{{artist}}|{{album}}|{{status}}"};
  EXPECT_EQ(awaitAnswer("harmovia", metadata, "Paper|Aster|Suns|Playing"),
            "Paper|Aster|Suns|Playing");

  Track::Fields album;
  album.path = path.string();
  album.album = "Suns";
  const auto coverName = cover_rules::hash(Track(album).albumKey()) + ".img";
  std::string artUrl;
  for (int i = 0; i < 100 && artUrl.empty(); ++i) {
    artUrl = playerctl("harmovia", {"metadata", "mpris:artUrl"});
    if (artUrl.empty()) std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(artUrl.empty()) << "no cover was found";
  while (!artUrl.empty() && artUrl.back() == '\n') artUrl.pop_back();
  EXPECT_TRUE(artUrl.ends_with("/" + coverName)) << artUrl;
  gchar* coverPath = g_filename_from_uri(artUrl.c_str(), nullptr, nullptr);
  ASSERT_NE(coverPath, nullptr);
  std::ifstream cover(coverPath, std::ios::binary);
  g_free(coverPath);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cover), {}), picture);
}

// The loopback server answers from a thread of its own, as the test waits on the program
// and on playerctl without iterating a loop. Scripts are set before it starts.
class ServingThread {
 public:
  ServingThread() {
    _thread = std::thread([this] {
      while (!_stop) g_main_context_iteration(nullptr, TRUE);
    });
  }
  ~ServingThread() {
    _stop = true;
    g_main_context_wakeup(nullptr);
    _thread.join();
  }

 private:
  std::atomic<bool> _stop = false;
  std::thread _thread;
};

Bytes fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ProgramTest, PlaysAWebPlaylistItIsGiven) {
  LoopbackHttpServer server;
  server.serveFile("/music/first.flac", fileBytes(sineFlac(90, 440)), "audio/flac");
  server.serveFile("/music/second.flac", fileBytes(sineFlac(90, 550)), "audio/flac");
  server.answer(
      "/radio.m3u",
      ScriptedAnswer{.headers = {{"Content-Type", "audio/x-mpegurl"}},
                     .body = bytesOf("#EXTM3U\n#EXTINF:90,Band - First\nmusic/first.flac\n"
                                     "#EXTINF:90,Band - Second\nmusic/second.flac\n")});
  ServingThread serving;
  auto program = start({server.url("/radio.m3u")});
  ASSERT_EQ(published(*program), MprisService::kBusName);
  EXPECT_EQ(awaitAnswer("harmovia", kStatus, "First|Band|Playing"), "First|Band|Playing");
  playerctl("harmovia", {"next"});
  EXPECT_EQ(awaitAnswer("harmovia", kStatus, "Second|Band|Playing"), "Second|Band|Playing");
}

// A web folder given on the command line shows its songs by their tags, as the web address
// dialog does once it keeps them, not by their file names.
TEST_F(ProgramTest, AWebFolderItIsGivenShowsItsSongsTags) {
  LoopbackHttpServer server;
  server.serveFile("/music/Suns/01-first.flac", fileBytes(taggedFlac()), "audio/flac");
  server.answer("/music/", ScriptedAnswer{.headers = {{"Content-Type", "text/html"}},
                                          .body = bytesOf(R"(<a href="Suns/">Suns/</a>)")});
  server.answer("/music/Suns/",
                ScriptedAnswer{.headers = {{"Content-Type", "text/html"}},
                               .body = bytesOf(R"(<a href="01-first.flac">01-first.flac</a>)")});
  ServingThread serving;
  auto program = start({server.url("/music/")});
  ASSERT_EQ(published(*program), MprisService::kBusName);
  EXPECT_EQ(awaitAnswer("harmovia", kStatus, "Paper|Aster|Playing"), "Paper|Aster|Playing");
}

TEST_F(ProgramTest, TakesUpTheListWhereItWasAfterARestart) {
  const auto files = songFiles({"One", "Two", "Three", "Four", "Five"});
  {
    auto program = start(files);
    ASSERT_EQ(published(*program), MprisService::kBusName);
    ASSERT_EQ(awaitAnswer("harmovia", kStatus, "One|Band|Playing"), "One|Band|Playing");
    playerctl("harmovia", {"next"});
    ASSERT_EQ(awaitAnswer("harmovia", {"metadata", "title"}, "Two"), "Two");
    playerctl("harmovia", {"next"});
    ASSERT_EQ(awaitAnswer("harmovia", {"metadata", "title"}, "Three"), "Three");
    // The title shows as the song starts loading; seek once it plays.
    for (int attempt = 0; attempt < 100 && position("harmovia") < 0.5; ++attempt)
      std::this_thread::sleep_for(100ms);
    playerctl("harmovia", {"position", "60"});
    for (int attempt = 0; attempt < 100 && position("harmovia") < 60; ++attempt)
      std::this_thread::sleep_for(100ms);
    ASSERT_GE(position("harmovia"), 60);
    program->stop();
  }
  auto program = start({});
  ASSERT_EQ(published(*program), MprisService::kBusName);
  EXPECT_EQ(awaitAnswer("harmovia", kStatus, "Three|Band|Paused"), "Three|Band|Paused");
  // Paused shows while the song loads; the position follows once it is loaded there.
  double at = position("harmovia");
  for (int attempt = 0; attempt < 100 && at < 59.5; ++attempt) {
    std::this_thread::sleep_for(100ms);
    at = position("harmovia");
  }
  EXPECT_GE(at, 59.5);
  EXPECT_LT(at, 63);
  playerctl("harmovia", {"play"});
  EXPECT_EQ(awaitAnswer("harmovia", {"status"}, "Playing"), "Playing");
  playerctl("harmovia", {"next"});
  EXPECT_EQ(awaitAnswer("harmovia", {"metadata", "title"}, "Four"), "Four");
}

// A Latin-1 name from an old USB stick, in a music folder whose own name is no UTF-8 either:
// the song plays under a readable title, every file the program writes stays JSON, and a
// restart takes the song up again by its real name.
TEST_F(ProgramTest, ASongWhoseNameIsNotTextPlaysAndIsTakenUpAfterARestart) {
  const auto folder = home / "m\xE9sica";
  std::filesystem::create_directories(folder);
  const auto song = folder / "caf\xE9.flac";
  std::filesystem::copy_file(sineFlac(90, 440), song);
  const auto settings = home / "config" / kApplicationId;
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "preferences.json")
      << nlohmann::json{{"desktopFolders", nlohmann::json::array({storedPath(folder.string())})}}
             .dump();
  const std::vector<std::string> titleAndStatus = {"metadata", "--format", "{{title}}|{{status}}"};
  const std::string playing = "caf\xC3\xA9|Playing";
  {
    auto program = start({song.string()});
    ASSERT_EQ(published(*program), MprisService::kBusName);
    ASSERT_EQ(awaitAnswer("harmovia", titleAndStatus, playing), playing);
    // The folder's scan is saved when it ends, which may come after the song has started.
    const auto data = home / "data" / kApplicationId;
    for (const auto* name : {"library.json", "playback.json"}) {
      nlohmann::json saved;
      for (int attempt = 0; attempt < 300; ++attempt) {
        std::ifstream in(data / name);
        saved = nlohmann::json::parse(in, nullptr, false);
        if (!saved.is_discarded() && saved.dump().find("caf%E9.flac") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_FALSE(saved.is_discarded()) << name << " is not valid JSON";
      EXPECT_NE(saved.dump().find("caf%E9.flac"), std::string::npos) << name;
    }
    program->stop();
  }

  // Taken up from the library this time.
  auto program = start({});
  ASSERT_EQ(published(*program), MprisService::kBusName);
  const std::string paused = "caf\xC3\xA9|Paused";
  EXPECT_EQ(awaitAnswer("harmovia", titleAndStatus, paused), paused);
  playerctl("harmovia", {"play"});
  EXPECT_EQ(awaitAnswer("harmovia", {"status"}, "Playing"), "Playing");
}

TEST_F(ProgramTest, ASecondProgramTakesANameOfItsOwn) {
  auto first = start({});
  ASSERT_EQ(published(*first), MprisService::kBusName);
  auto second = start({});
  EXPECT_EQ(published(*second),
            std::string(MprisService::kBusName) + ".instance" + std::to_string(second->pid()));
}

TEST_F(ProgramTest, WithoutASessionBusItSaysSoOnceAndOpensAllTheSame) {
  auto program = start({}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()});
  EXPECT_TRUE(program->waitForLine(MprisService::kNoSessionBus, 30s));
  EXPECT_TRUE(program->waitForLine("First frame drawn", 30s));
  const auto& lines = program->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), MprisService::kNoSessionBus), 1);
}

}  // namespace
}  // namespace hv::test
