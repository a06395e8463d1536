// Harmovia Server as the person at the computer and the paired apps meet it: its own
// process next to a real relay process, apps speaking through the app's own RelayClient.
#include <pwd.h>
#include <unistd.h>

#include <regex>

#include "app/platform/gio/gobject_ptr.h"
#include "server/companion/local_peer.h"
#include "tests/companion/companion_fixture.h"
#include "tests/support/server_probe.h"

namespace hv::test {
namespace {

// Follows one code from the companion to a paired app, then shows that a second app can't use it.
TEST_F(CompanionTest, AnAppThatClaimsTheCodeIsPairedAndItsPingIsAnsweredWithTheSongCount) {
  auto companion = startCompanion();
  ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 2 songs", 20s));
  const std::string code = companion->showCode();
  // Four groups of four characters and three dashes: 4 * 4 + 3 = 19.
  ASSERT_EQ(code.size(), 19u) << code;

  const json paired = claim(car, code, "Car");
  EXPECT_EQ(paired["server_name"], "Den PC");
  // The claim returns before the companion has necessarily recorded the device, so the ping has to
  // wait for that.
  ASSERT_TRUE(companion->waitUntilPaired(keyOf(car)));
  const auto answer = ping(car, paired["server_id"]);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["from"], paired["server_key"]);
  EXPECT_EQ((*answer)["payload"], (json{{"songs", 2}}));

  try {
    claim(laptop, code, "Laptop");
    // Reached only if the second claim did not throw; the relay is expected to treat a used code
    // as unknown.
    ADD_FAILURE() << "a code paired a second app";
  } catch (const RelayException& error) {
    EXPECT_EQ(error.error, "unknown_code");
  }
}

TEST_F(CompanionTest, AClaimWhoseMacDoesNotMatchIsUnpairedAndTheCodeStaysForTheRightApp) {
  auto companion = startCompanion();
  const std::string code = companion->showCode();
  // The last argument makes the claim carry a MAC that does not match. The relay still accepts it
  // and names the server, because the check is the companion's, made afterwards.
  const std::string serverId = claim(laptop, code, "Laptop", false)["server_id"];
  bool unpaired = false;
  // The companion undoes the pairing a moment after the claim, so the relay is asked again for up
  // to about 10 s.
  for (int attempt = 0; attempt < 100 && !unpaired; ++attempt) {
    unpaired = !pairedAtRelay(laptop, serverId);
    if (!unpaired) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(unpaired) << "the claimant with the wrong MAC is still paired";
  EXPECT_TRUE(companion->process().waitForLine(
      "harmovia-server refused a pairing claim that did not match the code", 5s));

  // The same code again: the refused claim must not have used it up.
  claim(car, code, "Car");
  ASSERT_TRUE(companion->waitUntilPaired(keyOf(car)));
  EXPECT_TRUE(ping(car, serverId));
  // Only the car is listed; the refused laptop left no entry.
  EXPECT_EQ(companion->state()["devices"].size(), 1u);
}

TEST_F(CompanionTest, TheSongCountFollowsFilesAddedToAndRemovedFromTheFolders) {
  auto companion = startCompanion();
  auto& lines = companion->process();
  ASSERT_TRUE(lines.waitForLine("harmovia-server library: 2 songs", 20s));
  writeSongFile(music / "Rock/Album/03.mp3", "New", "Band", "Album");
  ASSERT_TRUE(lines.waitForLine("harmovia-server library: 3 songs", 20s));
  // Both songs the test began with are in this folder, so 3 - 2 leaves the one just added. A scan
  // that falls between the two removals may count 2 first, which the wait below allows for.
  fs::remove(music / "Jazz/Kind of Blue/01.mp3");
  fs::remove(music / "Jazz/Kind of Blue/02.mp3");
  ASSERT_TRUE(lines.waitForLine("harmovia-server library: 1 songs", 20s));
  EXPECT_EQ(companion->state()["songs"], 1);
  EXPECT_NE(companion->get("/").body.find(music.string() + " — 1 song"), std::string::npos);
}

TEST_F(CompanionTest, ItsIdentityAndDevicesOutliveARestartAndStrangersAreIgnored) {
  auto companion = startCompanion();
  const json first = claim(car, companion->showCode(), "Car");
  ASSERT_TRUE(companion->waitUntilPaired(keyOf(car)));
  const std::string serverId = first["server_id"];
  // The laptop pairs after the car has been recorded, which makes it the second entry, index 1, in
  // the file edited below.
  const json second = claim(laptop, companion->showCode(), "Laptop");
  ASSERT_TRUE(companion->waitUntilPaired(keyOf(laptop)));
  // The process has to be gone before its files are read and changed, or it could write its own
  // list over the edit.
  companion.reset();
  const std::string key = readFile(data / "identity.key");
  EXPECT_EQ(modeOf(data / "identity.key"), 0600);
  EXPECT_EQ(modeOf(data / "paired-devices.json"), 0600);
  EXPECT_EQ(modeOf(data), 0700);

  // The laptop is forgotten here (a lost data file, say) but still paired at the relay.
  json devices = json::parse(readFile(data / "paired-devices.json"));
  devices["devices"].erase(1);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // companion starts again.
  std::ofstream(data / "paired-devices.json") << devices.dump();
  companion = startCompanion();
  // The relay must still hold the pairing, or it would be the relay and not the companion that
  // turned the laptop away.
  ASSERT_TRUE(pairedAtRelay(laptop, serverId));
  const std::string session = "from-a-stranger";
  call(laptop, "signal/send",
       {{"to_server", serverId}, {"session", session}, {"payload", R"({"type":"ping"})"}});
  // Sent after the laptop's ping, so an answer here shows that the companion was taking messages,
  // and the laptop's empty poll below is not just a companion that was not listening.
  const auto answer = ping(car, serverId);
  ASSERT_TRUE(answer) << "the car, still paired, has its answer";
  EXPECT_EQ((*answer)["from"], first["server_key"]) << "the same identity after the restart";
  EXPECT_EQ(call(laptop, "signal/poll", json::object())["messages"], json::array())
      << "the forgotten laptop had no answer";
  EXPECT_EQ(readFile(data / "identity.key"), key);
}

// The companion must not replace a key it can't read: a new one would be a new identity and would
// cut off the devices already paired.
TEST_F(CompanionTest, ADamagedKeyFileStopsStartUpWithASentenceAndIsLeftAsItIs) {
  fs::create_directories(data);
  std::ofstream(data / "identity.key") << "not a key\n";
  CompanionProcess companion(music, data, relay.url());
  // The page never opened, so this test looks at the exit status and the printed lines and makes
  // no request.
  EXPECT_EQ(companion.process().waitForExit(10s), 1);
  const auto& lines = companion.process().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "harmovia-server: The key file " + (data / "identity.key").string() +
                              " is damaged. Restore it from a backup, or delete it to give this "
                              "computer a new identity and pair your devices again.");
  EXPECT_EQ(readFile(data / "identity.key"), "not a key\n");
}

TEST_F(CompanionTest, RemovingADeviceOnThePageUnpairsItAtTheRelay) {
  auto companion = startCompanion();
  const std::string serverId = claim(car, companion->showCode(), "Car")["server_id"];
  ASSERT_TRUE(companion->waitUntilPaired(keyOf(car)));
  const std::string token = companion->formToken();
  // The key is base64: its "+", "/" and "=" travel encoded, as a browser sends them.
  const platform::GCharPtr escapedKey(g_uri_escape_string(keyOf(car).c_str(), nullptr, TRUE));
  const auto answer =
      companion->post("/devices/remove", "token=" + token + "&key=" + escapedKey.get());
  // 303 sends the browser on to another address with a GET, so reloading does not send the form
  // again.
  EXPECT_EQ(answer.status, 303);
  EXPECT_TRUE(companion->waitUntilPaired(keyOf(car), false));
  // Asked once, without a retry: the relay must have dropped the pairing by the time the device
  // leaves the companion's state.
  EXPECT_FALSE(pairedAtRelay(car, serverId));
}

TEST_F(CompanionTest, ThePageRefusesOtherSitesOtherHostsAndFormsWithoutItsToken) {
  auto companion = startCompanion();
  const std::string token = companion->formToken();
  const std::string host = "127.0.0.1:" + std::to_string(companion->port());
  // Builds the request by hand so that a case can leave out or change Host and Origin, which the
  // companion's own helpers fill in. Header lines passed in must end in "\r\n".
  auto request = [&](const std::string& method, const std::string& path, const std::string& headers,
                     const std::string& body = "") {
    return askPage(companion->port(), method + " " + path + " HTTP/1.1\r\n" + headers +
                                          "Content-Type: application/x-www-form-urlencoded\r\n"
                                          "Content-Length: " +
                                          std::to_string(body.size()) +
                                          "\r\nConnection: close\r\n\r\n" + body);
  };
  struct Case {
    const char* name;
    std::string method, path, headers, body;
    int status;
  };
  // A refused case differs from an accepted one in one thing, so its status points to one check.
  // The form from another site, for example, has the right Host and the right token, and only its
  // Origin is wrong.
  const Case cases[] = {
      {"the page", "GET", "/", "Host: " + host + "\r\n", "", 200},
      {"a name pointed at this address", "GET", "/api/state",
       "Host: attacker.example:" + std::to_string(companion->port()) + "\r\n", "", 403},
      {"another port", "GET", "/", "Host: 127.0.0.1:1\r\n", "", 403},
      {"no host", "GET", "/", "", "", 400},
      {"a form from another site", "POST", "/pairing-code",
       "Host: " + host + "\r\nOrigin: https://attacker.example\r\n", "token=" + token, 403},
      {"a form without the token", "POST", "/pairing-code",
       "Host: " + host + "\r\nOrigin: http://" + host + "\r\n", "", 403},
      {"a form with another token", "POST", "/devices/remove",
       "Host: " + host + "\r\nOrigin: http://" + host + "\r\n", "token=x&key=y", 403},
      {"the page's own form", "POST", "/pairing-code",
       "Host: " + host + "\r\nOrigin: http://" + host + "\r\n", "token=" + token, 200},
  };
  for (const auto& c : cases) {
    const auto answer = request(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.status == 200) {
      // This policy keeps other sites from showing the page inside a frame of theirs, where a
      // click could be led astray.
      EXPECT_NE(answer.headers.find("frame-ancestors 'none'"), std::string::npos) << c.name;
    } else {
      // A refusal must not hand out the token that would make the next form pass.
      EXPECT_EQ(answer.body.find(token), std::string::npos) << c.name;
    }
  }
  EXPECT_TRUE(companion->state()["devices"].empty());
}

TEST_F(CompanionTest, ClosedKeptAliveConnectionsToThePageLeaveNoDescriptorBehind) {
  auto companion = startCompanion();
  const pid_t pid = companion->process().pid();
  // Without "Connection: close" an HTTP/1.1 connection stays open after the answer, so here it is
  // the client that ends it and the companion has to notice.
  const std::string state =
      "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(companion->port()) +
      "\r\n\r\n";
  const std::size_t before = openDescriptors(pid);
  EXPECT_EQ(askAndClose(
                companion->port(), [&](std::size_t) { return state; }, 5000, 100),
            5000u);
  std::size_t after = openDescriptors(pid);
  // Gives the companion up to about 2 s to notice the last closes. Four descriptors of slack cover
  // its other work, while one left behind per connection would add about 5000.
  for (int i = 0; i < 20 && after > before + 4; ++i) {
    std::this_thread::sleep_for(100ms);
    after = openDescriptors(pid);
  }
  EXPECT_LE(after, before + 4) << "descriptors before: " << before;
  // The page must still answer after all those connections.
  EXPECT_EQ(companion->state()["devices"], json::array());
}

// Runs the program's pair command against a running companion, then again with none running. The
// command finds the companion by its port and the secret by the data folder.
TEST_F(CompanionTest, ThePairCommandPrintsACodeThatPairs) {
  auto companion = startCompanion();
  EXPECT_EQ(modeOf(data / "command.secret"), 0600) << "the secret is its user's alone";
  ChildProcess pair(HV_COMPANION_PROGRAM,
                    {"pair", "--port", std::to_string(companion->port()), "--data", data.string()});
  ASSERT_EQ(pair.waitForExit(20s), 0);
  ASSERT_FALSE(pair.lines().empty());
  // The code is the first line printed and the link that carries it the last.
  const std::string code = pair.lines().front();
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-Z]{4}(-[0-9A-Z]{4}){3}"))) << code;
  // The companion uses a relay of its own: a device pairs through the link that names it.
  const std::string encodedRelay =
      "http%3A%2F%2F127.0.0.1%3A" + std::to_string(relay.port()) + "%2Fharmovia%2Fapi";
  EXPECT_EQ(pair.lines().back(), "harmovia://pair?code=" + code + "&relay=" + encodedRelay);
  claim(car, code, "Car");
  EXPECT_TRUE(companion->waitUntilPaired(keyOf(car)));

  // The page shows the link beside the code.
  const std::string page = companion->post("/pairing-code", "token=" + companion->formToken()).body;
  std::smatch shown;
  // The match refers into the page's text, so that text has to be a named string that outlives it.
  ASSERT_TRUE(std::regex_search(page, shown, std::regex(R"(id="code">([0-9A-Z-]{19})<)"))) << page;
  // In HTML the link's "&" is written "&amp;", unlike in the command's plain output.
  EXPECT_NE(page.find("<code>harmovia://pair?code=" + shown[1].str() +
                      "&amp;relay=" + encodedRelay + "</code>"),
            std::string::npos)
      << page;
  // The help the app's "Couldn’t connect directly" sentence names, with a TURN server setup.
  for (const char* help : {"<h2 id=\"cant-connect\">Can’t connect</h2>", "use-auth-secret",
                           "static-auth-secret=", "realm=", "--turn-secret-file", "port 3478"})
    EXPECT_NE(page.find(help), std::string::npos) << help;

  // The companion is stopped but its data folder stays, so the command fails over the port and not
  // over a secret it can't find.
  companion.reset();
  ChildProcess nobody(HV_COMPANION_PROGRAM, {"pair", "--port", "1", "--data", data.string()}, {},
                      ChildProcess::Lines::outputAndErrors);
  EXPECT_EQ(nobody.waitForExit(20s), 1);
  EXPECT_EQ(nobody.lines().back(),
            "harmovia-server: Harmovia Server isn’t running on port 1. Start it first, or name its "
            "port with --port.");
}

// Sends identical bytes as two users. The token and the secret are the right ones, so the user
// asking is the only difference between 403 and 200.
TEST_F(CompanionTest, AnotherUserOfThisComputerIsRefusedWhatItsOwnUserIsGiven) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  auto companion = startCompanion();
  const int port = companion->port();
  const std::string token = companion->formToken();
  std::string secret = readFile(data / "command.secret");
  // Drops the newline that ends the file, which would otherwise become part of the form's value.
  secret.pop_back();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(companion->get("/api/state").body.find(token), std::string::npos)
      << "the state, which any page's script may read, holds no token";

  const std::string refusal = std::string(companion::LocalPeer::kRefused) + "\n";
  const std::pair<const char*, std::string> requests[] = {
      {"the page", CompanionProcess::getRequest(port, "/")},
      {"the state", CompanionProcess::getRequest(port, "/api/state")},
      {"the page's form", CompanionProcess::postRequest(port, "/pairing-code", "token=" + token)},
      {"the pair command's request",
       CompanionProcess::postRequest(port, "/api/pairing-code", "token=" + secret)},
  };
  for (const auto& [name, request] : requests) {
    const PageAnswer stranger = askPageAs("nobody", port, request);
    EXPECT_EQ(stranger.status, 403) << name;
    EXPECT_EQ(stranger.body, refusal) << name;
    EXPECT_EQ(askPage(port, request).status, 200) << name << ", asked by the companion's user";
  }

  // The pair command of another user: it cannot read the secret, and a copy of the secret
  // that leaked out does not help either.
  const fs::path leaked = folder.path() / "leaked";
  fs::create_directories(leaked);
  fs::copy_file(data / "command.secret", leaked / "command.secret");
  // Others may pass through the test's folder but not list it. The data folder inside keeps its
  // own mode, so the other user still can't read the secret there, while the copy is opened to
  // them below.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(leaked, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(leaked / "command.secret", fs::perms::owner_read | fs::perms::others_read);
  // The first command stops before it has a secret to send; the second reads the copy, asks the
  // page and is refused there.
  const std::pair<fs::path, std::string> pairs[] = {
      {data, "harmovia-server: Harmovia Server’s secret in " + data.string() +
                 " can’t be read. Run this as the user who runs Harmovia Server, or name its "
                 "data folder with --data."},
      {leaked, "harmovia-server: " + std::string(companion::LocalPeer::kRefused)},
  };
  for (const auto& [dataFolder, sentence] : pairs) {
    ChildProcess pair(
        kSetpriv,
        argumentsAs("nobody", HV_COMPANION_PROGRAM,
                    {"pair", "--port", std::to_string(port), "--data", dataFolder.string()}),
        {}, ChildProcess::Lines::outputAndErrors);
    EXPECT_EQ(pair.waitForExit(20s), 1) << dataFolder;
    // Comparing the whole output also shows that no code was printed beside the sentence.
    EXPECT_EQ(pair.lines(), std::vector<std::string>{sentence}) << dataFolder;
  }
}

TEST_F(CompanionTest, AMusicFolderThatCannotBeListedKeepsItsSongsAndIsReportedOnce) {
  // Root lists any folder: the companion runs as another user here, as it does at home.
  const bool root = geteuid() == 0;
  if (root) {
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
    // Made here and given to the other user, who may not create anything in the test's folder.
    fs::create_directories(data);
    const passwd* nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_EQ(chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  CompanionProcess companion(music, data, relay.url(), {},
                             {.user = root ? "nobody" : "", .environment = {}});
  auto& lines = companion.process();
  // Prints the companion's lines from a destructor so that a failed ASSERT, which leaves the test
  // at once, shows them too. It is declared after the companion and so runs while the process
  // object still exists.
  struct PrintedOnFailure {
    ChildProcess& process;
    ~PrintedOnFailure() {
      if (::testing::Test::HasFailure())
        for (const auto& line : process.lines()) std::cout << "companion: " << line << "\n";
    }
  } printed{lines};
  ASSERT_TRUE(lines.waitForLine("harmovia-server library: 2 songs", 20s));
  const fs::path jazz = music / "Jazz";
  fs::permissions(jazz, fs::perms::none);
  const std::string failed = "harmovia-server library scan failed: ";
  EXPECT_TRUE(lines.waitForLine(failed + "Couldn’t read the folder " + jazz.string() +
                                    " (Permission denied); its songs were kept as they were.",
                                10s));
  // Scanned again while it stays so: a new song comes in, the old ones stay.
  writeSongFile(music / "Rock/Album/03.mp3", "New", "Band", "Album");
  EXPECT_TRUE(lines.waitForLine("harmovia-server library: 3 songs", 20s));
  // The two songs in the closed folder and the new one: 2 + 1 = 3. Had the old ones been dropped,
  // the counts would have been 0 and then 1, which the last two checks rule out.
  EXPECT_EQ(companion.state()["songs"], 3);
  EXPECT_EQ(json::parse(readFile(data / "library.json"))["tracks"].size(), 3u);
  // Opened again so that the temporary folder can be emptied by a user who is not root.
  fs::permissions(jazz, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  const auto count = [&](const std::string& prefix) {
    return std::count_if(lines.lines().begin(), lines.lines().end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
  };
  // By now a later scan has found the new song with the folder still closed, so a repeated message
  // would have had its chance to appear.
  EXPECT_EQ(count(failed), 1) << "told once, not at every scan";
  EXPECT_EQ(count("harmovia-server library: 0 songs"), 0);
  EXPECT_EQ(count("harmovia-server library: 1 songs"), 0);
}

TEST_F(CompanionTest, ARelayThatIsDownIsWaitedForAndShownOnThePage) {
  // Started just to get a port that is then left with nobody listening, and to which a relay can
  // come back.
  auto down = std::make_unique<RelayProcess>("sqlite:" + (folder.path() / "second.db").string());
  const int port = down->port();
  down.reset();
  CompanionProcess companion(music, data,
                             "http://127.0.0.1:" + std::to_string(port) + "/harmovia/api");
  ASSERT_TRUE(companion.process().waitForLine("harmovia-server relay reachable: no", 10s));
  EXPECT_NE(companion.get("/").body.find("Relay reachable: no (Couldn’t reach the Harmovia relay. "
                                         "Check your connection.)"),
            std::string::npos);
  // The same database and the same port, so to the companion it is the same relay returning. The
  // companion is not restarted and must find it by trying again on its own.
  RelayProcess back("sqlite:" + (folder.path() / "second.db").string(),
                    "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(companion.process().waitForLine("harmovia-server relay reachable: yes", 15s));
  EXPECT_EQ(companion.state()["relay_reachable"], true);
}

}  // namespace
}  // namespace hv::test
