// Which servers a new connection gets: the relay's TURN servers while they are valid, the
// STUN servers alone when the relay gives none, and the next STUN server after a gathering
// that found no public address.
#include "app/computer/poster/ice_server_list.h"

#include <gtest/gtest.h>

#include "app/async/virtual_scheduler.h"
#include "app/computer/poster/relay_exception.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

using nlohmann::json;

constexpr std::int64_t kStart = 1'800'000'000;

class IceServerListTest : public ::testing::Test {
 protected:
  platform::IceServers next() { return test::runVirtual(clock, list.next()); }
  json credentials(std::int64_t expires) {
    return {{"ok", true},
            {"urls", {"turn:198.51.100.3:3478?transport=udp", "turns:turn.example.org:5349"}},
            {"username", std::to_string(expires) + ":abc"},
            {"credential", "c2VjcmV0+/="},
            {"expires", expires},
            {"ttl", expires - now}};
  }

  VirtualScheduler clock;
  SchedulerScope scope{clock};
  std::int64_t now = kStart;
  int asked = 0;
  // What the relay does when asked: answers, or throws.
  std::function<json()> relay = [this] { return credentials(now + 3600); };
  IceServerList list{{"stun:a:1", "stun:b:2", "stun:c:3"},
                     [this]() -> Task<json> {
                       ++asked;
                       co_return relay();
                     },
                     [this] { return now; },
                     "test"};
};

TEST_F(IceServerListTest, KeepsTheRelaysTurnServersUntilShortlyBeforeTheyExpire) {
  const auto first = next();
  ASSERT_EQ(first.turn.size(), 2u);
  EXPECT_EQ(first.turn[1].uri, "turns:turn.example.org:5349");
  EXPECT_EQ(first.turn[0].username, std::to_string(kStart + 3600) + ":abc");
  EXPECT_EQ(first.turn[0].password, "c2VjcmV0+/=");
  EXPECT_EQ(first.stun.size(), 3u);

  now += 3600 - IceServerList::kRenewBefore - 1;
  EXPECT_EQ(next().turn[0].username, std::to_string(kStart + 3600) + ":abc");
  EXPECT_EQ(asked, 1);
  now += 1;
  EXPECT_EQ(next().turn[0].username, std::to_string(now + 3600) + ":abc");
  EXPECT_EQ(asked, 2);
}

TEST_F(IceServerListTest, GoesOnWithStunOnlyWhenTheRelayGivesNone) {
  struct Case {
    const char* what;
    std::function<json()> relay;
    bool askedAgainAtOnce;
  };
  const Case cases[] = {
      // A relay without TURN servers does not know the request: no use asking each time.
      {"offers none", []() -> json { throw RelayException("Not found", "unknown_path", 404); },
       false},
      // Refused (this side is not paired yet) or not reached: it may work next time.
      {"refuses", []() -> json { throw RelayException("Refused", "not_paired", 403); }, true},
      {"is not reached", []() -> json { throw RelayException("The relay isn’t reachable"); }, true},
      {"answers expired credentials", [this] { return credentials(now - 1); }, true},
      {"answers no list",
       [] {
         return json{{"ok", true}};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list.forgetTurn();
    relay = c.relay;
    asked = 0;
    const auto servers = next();
    EXPECT_TRUE(servers.turn.empty());
    EXPECT_EQ(servers.stun.size(), 3u);
    next();
    EXPECT_EQ(asked, c.askedAgainAtOnce ? 2 : 1);
  }
  now += IceServerList::kAskAgainAfterNone;
  relay = [this] { return credentials(now + 3600); };
  list.forgetTurn();
  EXPECT_EQ(next().turn.size(), 2u);
}

TEST_F(IceServerListTest, LeavesOutATurnServerWrittenWrong) {
  relay = [this] {
    auto answer = credentials(now + 3600);
    answer["urls"] = {"http://turn.example.org", "turn:198.51.100.3:3478?transport=tcp"};
    return answer;
  };
  const auto servers = next();
  ASSERT_EQ(servers.turn.size(), 1u);
  EXPECT_EQ(servers.turn[0].uri, "turn:198.51.100.3:3478?transport=tcp");
}

TEST_F(IceServerListTest, AsksTheNextStunServerAfterAGatheringWithoutAPublicAddress) {
  EXPECT_EQ(next().stunIndex, 0u);
  list.gathered({"offer", "a=candidate:1 1 UDP 2015363327 10.1.0.2 40000 typ host\r\n"});
  EXPECT_EQ(next().stunIndex, 1u);
  list.gathered({"offer", "a=candidate:2 1 UDP 1679819007 203.0.113.9 40000 typ srflx\r\n"});
  EXPECT_EQ(next().stunIndex, 1u);
  list.gathered({"offer", ""});
  list.gathered({"offer", ""});
  EXPECT_EQ(next().stunIndex, 0u);
}

}  // namespace
}  // namespace hv
