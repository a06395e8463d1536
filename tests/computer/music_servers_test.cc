// The registry of paired computers: pairing through the real relay on loopback with a
// computer played by the test, statuses and removal, and the wait for the computers' answers
// on virtual time (the exchanges with a computer are in signed_exchange_test.cc).
#include "app/computer/music_servers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "app/computer/device_name.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/protocol/signed_payload.h"
#include "app/computer/relay_signalling.h"
#include "app/computer/stored_computers.h"
#include "app/library/library.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/computer/running_relay.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::system_clock;

const platform::SodiumCrypto crypto;
// The normalized form: sixteen upper-case characters without separators. Tests type it grouped or
// in lower case and expect this back.
constexpr const char* kCode = "K3W9HT2B6RZNP4DX";

test::MemoryStore storeWith(const std::string& key, const std::string& value) {
  test::MemoryStore store;
  store.values[key] = value;
  return store;
}

TEST(PairCodes, WhatPeopleTypeReadsAsTheCodeOrAsNoCode) {
  const struct {
    const char* typed;
    std::optional<std::string> code;
  } cases[] = {
      {"K3W9-HT2B-6RZN-P4DX", kCode},
      {"k3w9 ht2b 6rzn p4dx", kCode},
      {" k3w9ht2b6rznp4dx\n", kCode},
      {"K3W9-HT2B-\t6RZN-P4DX", kCode},
      {"https://pair.example/link?x=1&code=k3w9-ht2b-6rzn-p4dx", kCode},
      {"OIL0-0000-0000-0000", "0110000000000000"},
      {"U3W9-HT2B-6RZN-P4DX", std::nullopt},
      {"K3W9-HT2B-6RZN-P4D", std::nullopt},
      {"K3W9-HT2B-6RZN-P4DXX", std::nullopt},
      {"K3W9_HT2B_6RZN_P4DX", std::nullopt},
      {"K3W9-HT2B-6RZN-P4DÉ", std::nullopt},
      {"https://pair.example/link?code=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MusicServers::normalizePairCode(c.typed), c.code) << c.typed;
}

TEST(DeviceNames, CleanedOfControlsTrimmedAndCutAtSixtyCharacters) {
  const std::string seventy(70, 'a');
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "é";
  // Controls are removed without leaving a space, so "Car\tdash" becomes "Cardash". The limit
  // counts characters, not bytes: sixty two-byte é take 120 bytes. Trimming also happens after the
  // cut: 59 b's, a space and a c are cut to 60 characters, and the space now at the end goes too.
  const struct {
    std::string given, sent;
  } cases[] = {
      {"  Car\tdash\x7f board \n", "Cardash board"},
      {seventy, std::string(60, 'a')},
      {accented, accented.substr(0, 120)},
      {std::string(59, 'b') + " c", std::string(59, 'b')},
      {"\x01\x02 \x1f ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MusicServers::cleanDeviceName(c.given), c.sent) << c.given;
}

TEST(PairedServers, StoredFormKeepsItsOrderAndReadsBack) {
  // The quarter second gives the stored time a fraction to keep.
  const Clock::time_point at = Clock::from_time_t(1'800'000'000) + 250ms;
  const PairedServer server{"id1", "key1", "Study", at};
  const auto stored = server.toJson();
  // These 42 characters end just inside the fourth key, which pins the order id, key, name and
  // then the pairing time.
  EXPECT_EQ(stored.dump().substr(0, 42), R"({"id":"id1","key":"key1","name":"Study","p)");
  const std::string when = stored["paired_at"];
  EXPECT_EQ(when.size(), 23u) << when;
  // Goes through text rather than the json object, since text is what the preferences hold.
  EXPECT_EQ(PairedServer::fromJson(json::parse(stored.dump()), Clock::now()), server);

  // Differs from the time above, so a fallback to the given time can't pass for a time that was
  // read.
  const Clock::time_point now = Clock::from_time_t(1'900'000'000);
  // A missing or unreadable pairing time costs only the time: the entry is kept and takes the
  // given moment. A missing key or an id that isn't text makes the whole entry unusable, as the
  // last two checks show.
  EXPECT_EQ(PairedServer::fromJson({{"id", "a"}, {"key", "k"}, {"name", "n"}}, now)->pairedAt, now);
  EXPECT_EQ(
      PairedServer::fromJson({{"id", "a"}, {"key", "k"}, {"name", "n"}, {"paired_at", "soon"}}, now)
          ->pairedAt,
      now);
  EXPECT_FALSE(PairedServer::fromJson({{"id", 7}, {"key", "k"}, {"name", "n"}}, now));
  EXPECT_FALSE(PairedServer::fromJson({{"id", "a"}, {"name", "n"}}, now));
}

TEST(ServerStatuses, CopyWithKeepsWhatIsNotGivenButNeverTheProgress) {
  const ServerStatus syncing{.online = true,
                             .lastSeenAgo = 4,
                             .songs = 10,
                             .syncing = true,
                             .error = "old failure",
                             .progress = "Reading songs…"};
  // Only syncing is given, yet the progress text goes as well, while the old error stays because
  // nothing asked to clear it.
  const ServerStatus done = syncing.copyWith({.syncing = false});
  EXPECT_EQ(done,
            (ServerStatus{.online = true, .lastSeenAgo = 4, .songs = 10, .error = "old failure"}));
  // When both are given, clearing wins over the new error.
  EXPECT_EQ(syncing.copyWith({.error = "new", .clearError = true}).error, std::nullopt);
  // The time last seen and the syncing flag aren't given, so 4 and true carry over. The progress
  // goes even though the sync is still on.
  EXPECT_EQ(syncing.copyWith({.online = false, .songs = 12, .error = "new"}),
            (ServerStatus{.lastSeenAgo = 4, .songs = 12, .syncing = true, .error = "new"}));
  EXPECT_EQ(ServerStatus::onlineStart(), (ServerStatus{.online = true}));
  EXPECT_EQ(ServerStatus::offlineStart(), ServerStatus{});
}

// One side of the link with an identity of its own, speaking to the relay directly.
struct Device {
  Device(platform::HttpClient& http, const std::string& url) {
    preferences.values["relayUrl"] = url;
    client = std::make_unique<RelayClient>(preferences, secrets, http, crypto, "");
  }
  // Runs the loop until the relay has answered, so a test can write the computer's side as plain
  // statements between its own steps.
  json call(const char* path, nlohmann::ordered_json body) {
    return test::runOnLoop(client->call(path, std::move(body)));
  }
  std::string key() { return test::runOnLoop(client->publicKey()); }

  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  // Declared after the two stores it was given, so it is destroyed before them.
  std::unique_ptr<RelayClient> client;
};

// A computer as far as pairing goes: it opens codes and reads its mail.
struct Computer : Device {
  Computer(platform::HttpClient& http, const std::string& url, std::string computerName)
      : Device(http, url), name(std::move(computerName)) {}

  // Opens `code`, its MAC made for `macName` (its own name unless the test forges one).
  void open(const std::string& code, std::optional<std::string> macName = {}) {
    // The relay gets a lookup value and a MAC, both derived from the code, but not the code
    // itself. A forged macName makes the MAC disagree with the server_name sent beside it, which
    // the pairing device can find out because it knows the code.
    const auto macKey = link::pairMacKey(crypto, code);
    id = call("pair/open", {{"lookup", link::pairLookup(crypto, code)},
                            {"server_name", name},
                            {"server_mac", link::serverMac(crypto, macKey, key(),
                                                           macName.value_or(name))}})["server_id"];
  }
  // Reading takes the messages away: after a second pairing the new notice is again at index 0.
  // The poll also counts as a sign of life for the computer's status.
  json mail() { return call("signal/poll", nlohmann::ordered_json::object())["messages"]; }

  std::string name;
  std::string id;
};

// Runs the registry against a real relay over loopback on GLib's loop, so time is real here and
// the waits need limits.
class PairingTest : public ::testing::Test {
 protected:
  PairingTest() {
    subscription = servers->addListener([this] { ++notified; });
    servers->attachLibrary(library);
  }
  // Lets callbacks that are already due run while the fixture's members still exist. FALSE keeps
  // an iteration from blocking, and the bound of 1000 ends the drain even if some source stays
  // ready.
  void TearDown() override {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 10s) {
    return test::runOnLoop(std::move(task), limit);
  }
  // Catches only the relay's exceptions; another type passes through and fails the test. Success
  // gives a text of its own, so a comparison with an expected sentence fails readably.
  std::string failureOf(Task<void> task) {
    try {
      run(std::move(task));
    } catch (const RelayException& error) {
      return error.what();
    }
    return "no failure";
  }
  // Drops the paired computer from the result so that failureOf can take the task. The strings are
  // taken by value because the coroutine's frame then owns them; references to the caller's
  // temporaries could dangle once it suspends.
  Task<void> pair(std::string code, std::string name) {
    auto pairing = servers->pairWithCode(std::move(code), std::move(name));
    co_await std::move(pairing);
  }
  // Reads what was saved, not what the registry holds in memory. It throws if nothing has been
  // saved yet.
  json storedServers() {
    return json::parse(std::get<std::string>(preferences.values.at(MusicServers::kServersKey)));
  }
  json statusAtRelay(const std::string& id) {
    Device asker(http, relay.url());
    return asker.call("server/status", {{"server_ids", {id}}})["servers"][id];
  }

  // The order of these members matters. The scheduler is installed before anything that runs on
  // it, and the relay exists before its URL is stored. Destruction runs in reverse, so the
  // subscription goes before the registry, and the registry before the library, HTTP client and
  // stores it refers to.
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  test::TempFolder folder;
  std::int64_t now = systemUnixSeconds();
  test::RunningRelay relay{(folder.path() / "relay.db").string(), crypto, now};
  platform::SoupHttpClient http;
  test::MemoryStore preferences = storeWith("relayUrl", relay.url());
  test::MemorySecrets secrets;
  test::NoTags tags;
  Library library{tags, folder.path() / Library::kCacheFileName};
  std::unique_ptr<MusicServers> servers =
      std::make_unique<MusicServers>(MusicServers::Collaborators{
          .preferences = preferences, .secrets = secrets, .http = http, .crypto = crypto});
  Subscription subscription;
  int notified = 0;
  Computer study{http, relay.url(), "Study"};
};

TEST_F(PairingTest, PairsWithTheComputerThatShowedTheCodeAndOnlyOnce) {
  // The relay has to know the code before the device claims it, so the computer opens it first.
  study.open(kCode);
  // The code is typed in lower case with spaces and the name is ten characters too long, so this
  // also covers the clean-up of both on the way to the relay.
  const PairedServer paired =
      run(servers->pairWithCode("k3w9 ht2b 6rzn p4dx", std::string(70, 'c')));
  EXPECT_EQ(paired.id, study.id);
  EXPECT_EQ(paired.key, study.key());
  EXPECT_EQ(paired.name, "Study");
  EXPECT_EQ(servers->servers(), std::vector<PairedServer>{paired});
  // The first sync started at once; this build has no direct connections to make.
  EXPECT_EQ(
      servers->statuses().at(paired.id),
      (ServerStatus{.online = true, .error = "This build can’t connect to computers directly."}));
  // Only a lower bound, since pairing and the sync it starts may each notify.
  EXPECT_GE(notified, 1);
  EXPECT_EQ(storedServers()[0]["id"], paired.id);

  // The computer learns this device's key and name, and can check them against the code.
  const json notice = study.mail().at(0);
  const json claim = json::parse(notice["payload"].get<std::string>());
  const std::string appKey = run(servers->relay().publicKey());
  EXPECT_EQ(notice["from"], appKey);
  EXPECT_EQ(claim["app_name"], std::string(60, 'c'));
  // Computed from the code as the computer would do it. The MAC covers the name as sent, cut to 60
  // characters; one made over the 70 typed characters would not match.
  EXPECT_EQ(claim["app_mac"],
            link::appMac(crypto, link::pairMacKey(crypto, kCode), appKey, std::string(60, 'c')));

  // The relay accepted this code a moment ago, so the refusal comes from its having been used, not
  // from its form.
  EXPECT_EQ(failureOf(pair(kCode, "Car")),
            "That code isn’t waiting to be paired. Make a new code on your computer and try again.")
      << "a code pairs once";
  EXPECT_EQ(failureOf(pair("K3W9-HT2B", "Car")),
            "That isn’t a Harmovia code. It looks like K3W9-HT2B-6RZN-P4DX.");

  // Paired again from a new code: one entry, at the end, and a name of controls is no name.
  const std::string second = link::newPairCode(crypto);
  // The same computer with the same identity opens the new code, so the registry must replace its
  // entry instead of adding a second one.
  study.open(second);
  // Cleaning removes the two controls and then the space between them, which leaves an empty name
  // and brings in the default.
  run(servers->pairWithCode(second, "\x01 \x02"));
  EXPECT_EQ(servers->servers().size(), 1u);
  EXPECT_EQ(storedServers().size(), 1u);
  EXPECT_EQ(json::parse(study.mail().at(0)["payload"].get<std::string>())["app_name"],
            MusicServers::cleanDeviceName(defaultDeviceName()))
      << "a nameless device goes by this computer's name";

  // The registry reads back what it wrote.
  MusicServers again(MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = http, .crypto = crypto});
  // Nothing is passed between the two registries but the stores, so the entry found here was read
  // from the preferences.
  EXPECT_EQ(again.servers().at(0).id, paired.id);
  EXPECT_TRUE(again.statuses().empty()) << "statuses live only in memory";
}

TEST_F(PairingTest, AComputerWhoseMacDoesNotMatchTheCodeIsRefusedAndUnpaired) {
  // The relay announces "Study" while the MAC was made for another name, as if someone had changed
  // the name on the way.
  study.open(kCode, "Somebody else");
  EXPECT_EQ(failureOf(pair(kCode, "Car")),
            "The computer’s identity didn’t match this code, so pairing was cancelled for safety. "
            "Make a new code and try again.");
  EXPECT_TRUE(servers->servers().empty());
  // The key is absent altogether: the computer was not saved first and taken out afterwards.
  EXPECT_FALSE(preferences.values.contains(MusicServers::kServersKey));
  const std::string appKey = run(servers->relay().publicKey());
  // The computer tries to write to the device it was briefly paired with. The relay's refusal
  // shows that the cancelled pairing was undone there too, not just left out of the device's list.
  EXPECT_THROW(study.call("signal/send", {{"to_app", appKey}, {"session", "s"}, {"payload", "{}"}}),
               RelayException)
      << "the relay forgot the pairing";
}

TEST_F(PairingTest, ARelayWithoutThisPairingIsToldApart) {
  test::LoopbackHttpServer oldRelay;
  // A plain web server's 404 with an HTML page, not a relay's JSON refusal. The registry must tell
  // this from a relay that answers but doesn't know the code, because the remedies differ.
  oldRelay.answer("/harmovia/api/pair/claim.php",
                  test::ScriptedAnswer{.status = 404, .body = test::bytesOf("<h1>Not Found</h1>")});
  // Changed after the registry was built and still followed by the next request.
  preferences.values["relayUrl"] = oldRelay.url("/harmovia/api");
  EXPECT_EQ(
      failureOf(pair(kCode, "Car")),
      "Your relay needs updating for this kind of pairing: upload the new relay files to your "
      "website.");
}

TEST_F(PairingTest, RefreshingFollowsTheRelayAndDropsWhatItNoLongerPairs) {
  study.open(kCode);
  const PairedServer paired = run(servers->pairWithCode(kCode, "Car"));
  study.mail();  // the computer was seen just now
  const TrackRef song = test::songAt("hvlk://" + paired.id + "/1", "One", 1000);
  run(library.addWebSource("hvlk://" + paired.id, {*song}));
  // This source belongs to a computer that isn't in the registry. It survives the first refresh,
  // where no pairing changed, and goes with the next one that drops a computer: the count runs 3,
  // 3, 1.
  run(library.addWebSource("hvlk://gone", {*test::songAt("hvlk://gone/1", "Old", 1000)}));
  run(library.addWebSource("https://radio.example/",
                           {*test::songAt("https://radio.example/a.mp3", "R", 0)}));

  run(servers->refreshStatus());
  EXPECT_TRUE(servers->statuses().at(paired.id).online);
  EXPECT_EQ(servers->statuses().at(paired.id).lastSeenAgo, 0);
  EXPECT_EQ(library.webSources().size(), 3u) << "nothing changed, nothing dropped";

  // The computer unpairs this device on its side.
  study.call("unpair", {{"app_key", run(servers->relay().publicKey())}});
  run(servers->refreshStatus());
  EXPECT_TRUE(servers->servers().empty());
  EXPECT_TRUE(servers->statuses().empty());
  EXPECT_EQ(storedServers(), json::array());
  EXPECT_EQ(library.webSources(), std::vector<std::string>{"https://radio.example/"});
}

TEST_F(PairingTest, RemovingAComputerTakesItsSongsAndSettingAndTellsTheRelay) {
  study.open(kCode);
  const PairedServer paired = run(servers->pairWithCode(kCode, "Car"));
  run(library.addWebSource("hvlk://" + paired.id,
                           {*test::songAt("hvlk://" + paired.id + "/1", "One", 1000)}));
  // The setting is kept under the computer's id, apart from the list of computers, so removal has
  // to erase it separately.
  preferences.values["pcLibVersion:" + paired.id] = std::string("v7");
  const int before = notified;
  run(servers->remove(paired));
  EXPECT_TRUE(servers->servers().empty());
  EXPECT_TRUE(library.webSources().empty());
  EXPECT_FALSE(preferences.values.contains("pcLibVersion:" + paired.id));
  EXPECT_EQ(storedServers(), json::array());
  EXPECT_GT(notified, before);
  EXPECT_EQ(statusAtRelay(paired.id)["paired"], false);
}

TEST_F(PairingTest, ADamagedStoredComputerIsSetAsideAndTheOthersStay) {
  const json damaged = {{"id", 7}, {"key", "k"}, {"name", "Broken"}};
  // Two readable computers surround two damaged entries, one with a number as its id and one that
  // isn't an object. Barn, behind both, shows that reading goes on past damage.
  preferences.values[MusicServers::kServersKey] =
      json::array({PairedServer{"a", "ka", "Attic", {}}.toJson(), damaged, "text",
                   PairedServer{"b", "kb", "Barn", {}}.toJson()})
          .dump();
  ::testing::internal::CaptureStdout();
  servers = std::make_unique<MusicServers>(MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = http, .crypto = crypto});
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(servers->servers().size(), 2u);
  EXPECT_EQ(servers->servers()[1].name, "Barn");
  // The log counts from one: the damaged object at index 1 is computer 2.
  EXPECT_NE(log.find("Set aside stored computer 2 of \"musicServers\""), std::string::npos) << log;

  // The next save keeps the others, and the damaged ones stay where they can be found.
  study.open(kCode);
  const PairedServer paired = run(servers->pairWithCode(kCode, "Car"));
  // Attic and Barn keep their places and the new computer joins at the end. The damaged entries
  // are no longer in this list, only under the key for those set aside.
  ASSERT_EQ(storedServers().size(), 3u);
  EXPECT_EQ(storedServers()[0]["id"], "a");
  EXPECT_EQ(storedServers()[1]["id"], "b");
  EXPECT_EQ(storedServers()[2]["id"], paired.id);
  const auto aside = [&] {
    return json::parse(std::get<std::string>(preferences.values.at(MusicServers::kSetAsideKey)));
  };
  // Kept exactly as found and in their order, including the one that is mere text.
  EXPECT_EQ(aside(), json::array({damaged, "text"}));

  // A later start sets nothing more aside and keeps what was.
  MusicServers again(MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = http, .crypto = crypto});
  EXPECT_EQ(again.servers().size(), 3u);
  // Removing a computer saves the list again, and that save must leave the entries set aside
  // earlier untouched.
  run(again.remove(again.servers()[0]));
  EXPECT_EQ(aside(), json::array({damaged, "text"}));
}

TEST_F(PairingTest, ARemovalStandsWhenTheRelayCannotBeTold) {
  study.open(kCode);
  const PairedServer paired = run(servers->pairWithCode(kCode, "Car"));
  test::LoopbackHttpServer gone;
  // The address is taken while the server still listens and the server is closed afterwards, so
  // the removal meets an address where nobody answers.
  preferences.values["relayUrl"] = gone.url("/harmovia/api");
  gone.stopListening();
  // This would throw if removal passed on the relay's failure. The user's decision holds on this
  // device whether or not the relay hears of it.
  run(servers->remove(paired));
  EXPECT_TRUE(servers->servers().empty());
  EXPECT_EQ(storedServers(), json::array());
}

// A relay scripted path by path, for status answers the real relay never gives.
class StatusAnswersTest : public PairingTest {
 protected:
  void SetUp() override {
    // The key these computers were paired with.
    secrets.values[RelayClient::kSeedName] = link::toBase64(Bytes(32, 9));
    preferences.values[MusicServers::kServersKey] =
        json::array({PairedServer{"a", "ka", "A", {}}.toJson(),
                     PairedServer{"b", "kb", "B", {}}.toJson(),
                     PairedServer{"c", "kc", "C", {}}.toJson()})
            .dump();
    // Built again because the base fixture's registry was made before these three computers were
    // stored. The library has to be attached anew to the new one.
    servers = std::make_unique<MusicServers>(MusicServers::Collaborators{
        .preferences = preferences, .secrets = secrets, .http = http, .crypto = crypto});
    servers->attachLibrary(library);
    preferences.values["relayUrl"] = scripted.url("/harmovia/api");
  }
  // Replaces the scripted status answer from here on. A null argument gives an answer whose
  // "servers" is null, which stands for one without a list.
  void answer(json entries) {
    scripted.answer("/harmovia/api/server/status.php",
                    test::ScriptedAnswer{
                        .body = test::bytesOf(json{{"ok", true}, {"servers", entries}}.dump())});
  }
  test::LoopbackHttpServer scripted;
};

TEST_F(StatusAnswersTest, UnderAKeyMadeThisRunNoComputerIsForgottenSilently) {
  secrets.values.clear();  // the key was lost: this run makes a new one
  // The same "no" that would normally drop a computer. A new key is unknown to the relay whatever
  // was paired before, so it says nothing about A, which stays and gets an error telling the user
  // what to do.
  answer({{"a", {{"paired", false}}}, {"b", {{"paired", true}, {"online", true}}}});
  run(servers->refreshStatus());
  EXPECT_EQ(servers->servers().size(), 3u) << "the computers are kept";
  EXPECT_EQ(servers->statuses().at("a"),
            (ServerStatus{.error = "The relay no longer knows this device, as its key was lost. "
                                   "Remove A and pair it again."}));
  EXPECT_TRUE(servers->statuses().at("b").online);
  EXPECT_EQ(storedServers().size(), 3u);
}

TEST_F(StatusAnswersTest, EntriesMissingOrWithoutPairedLeaveTheComputerAlone) {
  ASSERT_EQ(servers->servers().size(), 3u);
  // The relay's number may be a fraction, absurd or null. 3.9 is cut to 3, while 1e300 fits no
  // integer and becomes no value, like null; the computer still counts as online in all three
  // cases.
  answer({{"a", {{"paired", true}, {"online", true}, {"last_seen_ago", 3.9}}},
          {"b", {{"paired", true}, {"online", true}, {"last_seen_ago", 1e300}}},
          {"c", {{"paired", true}, {"online", true}, {"last_seen_ago", nullptr}}}});
  run(servers->refreshStatus());
  EXPECT_EQ(servers->statuses().at("a"), (ServerStatus{.online = true, .lastSeenAgo = 3}));
  EXPECT_EQ(servers->statuses().at("b"), (ServerStatus{.online = true}));
  EXPECT_EQ(servers->statuses().at("c"), (ServerStatus{.online = true}));

  // No entry for "a"; "b" without "paired"; "c" no longer paired.
  answer({{"b", {{"online", false}, {"last_seen_ago", 40}}}, {"c", {{"paired", false}}}});
  run(servers->refreshStatus());
  // Without an entry the earlier status stands, including its 3 seconds. B, whose entry lacks only
  // "paired", is kept and still takes the new values. Just the explicit false for C removes a
  // computer.
  EXPECT_EQ(servers->statuses().at("a"), (ServerStatus{.online = true, .lastSeenAgo = 3}));
  EXPECT_EQ(servers->statuses().at("b"), (ServerStatus{.lastSeenAgo = 40}));
  EXPECT_FALSE(servers->statuses().contains("c"));
  ASSERT_EQ(servers->servers().size(), 2u);
  EXPECT_EQ(storedServers().size(), 2u);

  // An answer without "servers", and a refusal: nothing changes.
  answer(nullptr);
  run(servers->refreshStatus());
  // The first answer succeeded without a usable list and this one fails outright. Neither may
  // throw out of the refresh or be read as every computer being unpaired.
  scripted.answer("/harmovia/api/server/status.php",
                  test::ScriptedAnswer{.status = 503, .body = test::bytesOf(R"({"ok": false})")});
  run(servers->refreshStatus());
  EXPECT_EQ(servers->statuses().at("b"), (ServerStatus{.lastSeenAgo = 40}));
  EXPECT_EQ(servers->servers().size(), 2u);
}

// The relay on virtual time: it answers at once, and its polls take two seconds.
class SlowPollRelay final : public platform::HttpClient {
 public:
  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    const bool poll = request.url.ends_with("/signal/poll.php");
    if (poll) {
      ++polls;
      ++inFlight;
      // Noted before the sleep, while this poll is still out, so a second poll sent in the
      // meantime would raise it to 2.
      mostInFlight = std::max(mostInFlight, inFlight);
      co_await sleep(2s);
      --inFlight;
    }
    platform::HttpResponse response{.status = 200};
    // The polls do bring a message, but for a session nobody started. The wait must not take it
    // for the computer's answer.
    response.body = ByteStream::fromChunks({test::bytesOf(
        poll ? R"({"ok":true,"messages":[{"session":"nobody","from":"k","payload":"{}"}]})"
             : R"({"ok":true})")});
    co_return response;
  }
  int polls = 0;
  int inFlight = 0;
  int mostInFlight = 0;
};

// A relay that takes the offer but refuses every poll, with a sentence of its own.
class RefusingPollRelay final : public platform::HttpClient {
 public:
  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    const bool poll = request.url.ends_with("/signal/poll.php");
    // Adds one for a poll and nothing for other requests.
    polls += poll;
    platform::HttpResponse response{.status = poll ? 403 : 200};
    response.body = ByteStream::fromChunks({test::bytesOf(
        poll
            ? R"({"ok":false,"error":"not_allowed","message":"That isn’t allowed for this device."})"
            : R"({"ok":true})")});
    co_return response;
  }
  int polls = 0;
};

// A relay on virtual time whose computer answers a ping `answerAfter` from its sending.
class DelayedAnswerRelay final : public platform::HttpClient {
 public:
  explicit DelayedAnswerRelay(Duration delay) : answerAfter(delay) {}
  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    // The ping's session is read from its envelope because the answer must carry the same one to
    // reach whoever waits for it.
    const auto received =
        link::receiveEnvelope(std::string(request.body->begin(), request.body->end()));
    json answer = {{"ok", true}};
    if (request.url.ends_with("/signal/send.php")) {
      session = received.body["session"];
      answeredAt = currentScheduler().now() + answerAfter;
    } else if (answeredAt && currentScheduler().now() >= *answeredAt && !delivered) {
      delivered = true;
      answer["messages"] = {{{"session", session}, {"from", "key"}, {"payload", R"({"songs":7})"}}};
    }
    platform::HttpResponse response{.status = 200};
    response.body = ByteStream::fromChunks({test::bytesOf(answer.dump())});
    co_return response;
  }
  Duration answerAfter;
  std::string session;
  std::optional<TimePoint> answeredAt;
  bool delivered = false;
};

TEST(SignalWait, AnAnswerIsHeardSoonAfterItComesAndNoLaterThanOnePeriod) {
  // From an answer that is there at once to one several seconds late, so both the start of the
  // wait and its steady rhythm are covered.
  for (const Duration delay :
       {Duration(0ms), Duration(30ms), Duration(250ms), Duration(1200ms), Duration(7s)}) {
    VirtualScheduler clock;
    SchedulerScope scope{clock};
    test::MemoryStore preferences = storeWith("relayUrl", "https://relay.example/harmovia/api");
    test::MemorySecrets secrets;
    DelayedAnswerRelay relay(delay);
    MusicServers servers(MusicServers::Collaborators{
        .preferences = preferences, .secrets = secrets, .http = relay, .crypto = crypto});
    EXPECT_EQ(
        test::runVirtual(clock, servers.testConnection(PairedServer{"id", "key", "Study", {}})), 7);
    // Shows that the ping was sent, before the time of its answer is read from the optional.
    ASSERT_TRUE(relay.answeredAt);
    const Duration late = clock.now() - *relay.answeredAt;
    const auto ms = [](Duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d);
    };
    // Early answers must be heard within 100 ms plus the delay itself, later ones within one 800
    // ms period. An answer after 30 ms may wait 130 ms, one after 250 ms 350 ms, and those after
    // 1.2 s and 7 s at most 800 ms.
    EXPECT_LE(late, std::min<Duration>(delay + 100ms, 800ms))
        << "answered after " << ms(delay).count() << " ms, heard " << ms(late).count()
        << " ms later";
  }
}

TEST(SignalWait, ARelayRefusingPollsIsHeardAtOnceWithItsSentence) {
  VirtualScheduler clock;
  SchedulerScope scope{clock};
  test::MemoryStore preferences = storeWith("relayUrl", "https://relay.example/harmovia/api");
  test::MemorySecrets secrets;
  RefusingPollRelay relay;
  MusicServers servers(MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = relay, .crypto = crypto});
  const TimePoint start = clock.now();
  ::testing::internal::CaptureStdout();
  try {
    test::runVirtual(clock, servers.testConnection(PairedServer{"id", "key", "Study", {}}));
    // Not FAIL, which would return from the test here and leave the standard output captured.
    ADD_FAILURE() << "the test did not fail";
  } catch (const RelayException& error) {
    EXPECT_STREQ(error.what(), "That isn’t allowed for this device.");
    EXPECT_EQ(error.status, 403);
  }
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_LT(clock.now() - start, 1s) << "at the first poll, not at the time-out";
  // A refusal ends the wait, so there is no second attempt.
  EXPECT_EQ(relay.polls, 1);
  EXPECT_NE(log.find("Relay poll failed: That isn’t allowed for this device."), std::string::npos)
      << log;
}

TEST(SignalWait, OnePollAtATimeAndNoAnswerIsASentenceAfterTwentySeconds) {
  VirtualScheduler clock;
  SchedulerScope scope{clock};
  test::MemoryStore preferences = storeWith("relayUrl", "https://relay.example/harmovia/api");
  test::MemorySecrets secrets;
  SlowPollRelay relay;
  MusicServers servers(MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = relay, .crypto = crypto});
  const TimePoint start = clock.now();
  try {
    test::runVirtual(clock, servers.testConnection(PairedServer{"id", "key", "Study", {}}));
    FAIL() << "the test did not fail";
  } catch (const RelayException& error) {
    EXPECT_STREQ(error.what(),
                 "Study didn’t answer. Is the computer on and Harmovia Server running?");
  }
  // Virtual time, so the test doesn't really wait. The second of slack leaves room for the step at
  // which the time-out is noticed.
  EXPECT_GE(clock.now() - start, 20s);
  EXPECT_LT(clock.now() - start, 21s);
  EXPECT_EQ(relay.mostInFlight, 1);
  // Ticks every 800 ms, each skipped while a two-second poll is out: one poll per 2.4 s.
  EXPECT_GE(relay.polls, 7);
  EXPECT_LE(relay.polls, 9);

  // Nobody waits any more: the timer stops at its next tick.
  clock.runFor(5s);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(LoopThread, TheRegistryAndItsPartsEndTheProgramWhenCalledOffTheLoopThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#endif
  // GoogleTest then runs each dying statement in a freshly started copy of the test program
  // instead of a bare fork, which matters because these statements start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VirtualScheduler clock;
  SchedulerScope scope{clock};
  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  SlowPollRelay relay;
  MusicServers servers(MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = relay, .crypto = crypto});
  StoredComputers stored(preferences, Clock::now);
  RelaySignalling signalling(servers.relay(), crypto);
  // Calls into the registry itself and into two of its parts, as each has to make the check on its
  // own. The names are matched against the message, so a wrong one fails too.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"MusicServers::servers", [&] { (void)servers.servers(); }},
      {"MusicServers::networkChanged", [&] { servers.networkChanged(); }},
      {"MusicServers::recentPcServerError", [&] { (void)servers.recentPcServerError(); }},
      {"StoredComputers::serverById", [&] { (void)stored.serverById("id"); }},
      {"RelaySignalling::newSession", [&] { (void)signalling.newSession(); }},
  };
  for (const auto& [function, call] : calls) {
    // The thread starts inside the death test, so only the child process ends and the loop can go
    // on to the next function.
    EXPECT_DEATH(std::thread(call).join(),
                 std::string(function) + ".* was called off the loop thread");
    // Without this, a check that fired on every thread would pass as well.
    call();  // on the loop thread it passes
  }
}

}  // namespace
}  // namespace hv
