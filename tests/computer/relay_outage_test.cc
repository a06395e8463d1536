// The relay as its own process while its store fails under it: another writer holding
// SQLite's write lock, PostgreSQL stopped and started again. Meanwhile requests and held
// polls are refused with 503 at once; the process stays up and answers as before once
// the store is back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/computer/protocol/link_text.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/computer/relay_process.h"
#include "tests/support/loop.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const platform::SodiumCrypto crypto;

// What a computer's poll held by the relay came to.
struct HeldPoll {
  std::optional<json> answer;
  std::optional<RelayException> error;
  bool done = false;
};

class RelayOutageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    relay.reset();
  }

  void start(const std::string& db) {
    relay = std::make_unique<test::RelayProcess>(db);
    app.use(relay->url());
    computer.use(relay->url());
  }
  json call(test::RelayDevice& device, const char* path, nlohmann::ordered_json body) {
    return test::runOnLoop(device.client->call(path, std::move(body)), 15s);
  }
  // The refusal of a call, and how long it took to come.
  std::pair<RelayException, Clock::duration> refusal(test::RelayDevice& device, const char* path,
                                                     nlohmann::ordered_json body) {
    const auto asked = Clock::now();
    try {
      call(device, path, std::move(body));
    } catch (const RelayException& error) {
      return {error, Clock::now() - asked};
    }
    ADD_FAILURE() << path << " was answered";
    return {RelayException(""), Clock::now() - asked};
  }
  std::string pair() {
    const std::string lookup = link::toHex(crypto.sha256(
        link::bytesOf(std::string(link::kProtocolTag) + "/pair-lookup/K3W9HT2B6RZNP4DX")));
    call(computer, "pair/open",
         {{"lookup", lookup},
          {"server_name", "Den PC"},
          {"server_mac", link::toBase64(Bytes(32, 1))}});
    json claimed =
        call(app, "pair/claim",
             {{"lookup", lookup}, {"app_name", "Car"}, {"app_mac", link::toBase64(Bytes(32, 2))}});
    call(computer, "signal/poll", json::object());  // the pairing notice
    return claimed["server_id"];
  }
  // Starts the computer's poll with a wait and gives it time to be held.
  SpawnHandle holdPoll(HeldPoll& held) {
    auto poll = [](RelayClient& client, HeldPoll& out) -> Task<void> {
      try {
        auto asking = client.call("signal/poll", {{"wait", 1}});
        out.answer = co_await std::move(asking);
      } catch (const RelayException& error) {
        out.error = error;
      }
      out.done = true;
    };
    SpawnHandle handle = spawn(poll(*computer.client, held));
    test::runOnLoop([]() -> Task<void> { co_await sleep(300ms); }());
    return handle;
  }
  // While the store is out: the held poll and a request are refused with 503 soon, and the
  // relay says so in its log and stays up.
  void expectRefusedMeanwhile(HeldPoll& held, const std::string& serverId) {
    ASSERT_TRUE(test::iterateUntil([&] { return held.done; }, 10s));
    ASSERT_TRUE(held.error) << "the held poll was answered";
    EXPECT_EQ(held.error->status, 503) << held.error->what();
    EXPECT_EQ(held.error->error, "unavailable");
    EXPECT_STREQ(held.error->what(),
                 "The relay can’t reach its store right now. Try again shortly.");

    auto [error, took] = refusal(app, "server/status", {{"server_ids", {serverId}}});
    EXPECT_EQ(error.status, 503) << error.what();
    EXPECT_EQ(error.error, "unavailable");
    EXPECT_LT(took, 1s) << "refused, not queued behind the store";
    EXPECT_TRUE(relay->waitForLine("Refused server/status (503): unavailable", 5s));
    EXPECT_TRUE(relay->running());
  }
  void expectAnsweredAgain(const std::string& serverId) {
    EXPECT_TRUE(relay->running());
    call(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "back"}});
    json mail = call(computer, "signal/poll", json::object());
    ASSERT_EQ(mail["messages"].size(), 1u);
    EXPECT_EQ(mail["messages"][0]["payload"], "back");
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient http;
  test::RelayDevice app{http, crypto}, computer{http, crypto};
  std::unique_ptr<test::RelayProcess> relay;
};

TEST_F(RelayOutageTest, AnotherWriterHoldingTheSqliteLockIsWaitedOutWith503s) {
  test::TempFolder folder;
  const std::string file = (folder.path() / "relay.db").string();
  start("sqlite:" + file);
  const std::string serverId = pair();

  HeldPoll held;
  SpawnHandle polling = holdPoll(held);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  expectRefusedMeanwhile(held, serverId);

  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  expectAnsweredAgain(serverId);
}

TEST_F(RelayOutageTest, PostgresStoppedAndStartedAgainIsWaitedOutWith503s) {
  if (auto reason = test::PostgresServer::unavailableReason()) GTEST_SKIP() << *reason;
  test::PostgresServer postgres;
  start(postgres.uri());
  const std::string serverId = pair();

  HeldPoll held;
  SpawnHandle polling = holdPoll(held);
  postgres.stop();
  expectRefusedMeanwhile(held, serverId);

  postgres.restart();
  expectAnsweredAgain(serverId);
}

}  // namespace
}  // namespace hv
