// The direct connection's rules on virtual time: a scripted peer connection and data channel
// stand in for WebRTC, a scripted registry for the relay, and the test plays the computer by
// answering the requests it sees with frames.
#include "app/computer/pc_connection.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "app/computer/poster/relay_exception.h"
#include "app/computer/protocol/gzip.h"
#include "tests/computer/scripted_peer.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::PeerState;
using test::frame;
using test::PeerScript;
using test::ScriptedChannel;
using test::ScriptedPeer;

// The registry as a connection sees it: signalling answers at once (or as scripted), and
// every peer made is kept for the test to drive.
class ScriptedRegistry final : public PcConnection::Registry {
 public:
  // The offer is recorded before the refusal is looked at, so a refused attempt is counted in
  // offers too. An accepted one gets an answer that echoes the session it was given.
  Task<json> exchangeSigned(PairedServer, std::string session,
                            nlohmann::ordered_json payload) override {
    offers.push_back(json(payload));
    if (refusal) {
      // The refused attempt stays open for a virtual second before it throws. The refusal is read
      // again after the sleep, so a test must leave it set until the failure has come out.
      co_await sleep(1s);
      throw RelayException(*refusal);
    }
    co_return json{{"session", session}, {"sdp", "v=0 answer"}};
  }
  // The number is the count of offers recorded so far, so the first session is session0. Two
  // sessions asked for with no offer in between would share a name.
  std::string newSession() const override { return "session" + std::to_string(offers.size()); }
  Task<std::unique_ptr<platform::PeerConnection>> createPeer() override {
    // The script is shared between this registry and the peer handed to the connection. That lets
    // a test look at closed or remoteSdp, or send further states, after the connection has let the
    // peer go.
    auto script = std::make_shared<PeerScript>();
    // The switches are copied when the peer is made. A test has to set them before it connects; a
    // later change reaches the next peer, not the current one.
    script->gathersForever = gathersForever;
    script->opensOnAnswer = opensOnAnswer;
    script->answerFailure = answerFailure;
    script->path = path;
    // Unlike the switches, computer is looked up at each request. A test can therefore replace the
    // answers on an open channel, or set it to nullptr to play a computer that has gone silent.
    script->channel->computer = [this](const json& request) {
      if (computer) computer(request);
    };
    peers.push_back(script);
    co_return std::make_unique<ScriptedPeer>(script);
  }
  void gathered(const platform::SessionDescription& local) override {
    gatheredSdp.push_back(local.sdp);
  }
  void connectedThrough(const PairedServer& server, platform::ConnectedPath way) override {
    paths.emplace_back(server.name, way);
  }
  void playLog(const std::string& line) override { log.push_back(line); }
  void recordComputerError(std::string message) override { errors.push_back(std::move(message)); }
  std::int64_t unixSeconds() const override { return 1'800'000'000; }

  // Both this and channel() mean the newest peer and need at least one to exist, since back() on
  // an empty vector is undefined. After a reconnect they point at the new peer, so a test that
  // still wants the old one must have kept a reference.
  PeerScript& peer() { return *peers.back(); }
  ScriptedChannel& channel() { return *peers.back()->channel; }
  // Matches a whole line, not a part of one, and searches the log from the start of the test. A
  // second drop for the same reason can't be told from the first this way, so tests also count the
  // peers.
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  std::vector<json> offers;
  std::vector<std::shared_ptr<PeerScript>> peers;
  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::optional<std::string> refusal;
  bool gathersForever = false;
  bool opensOnAnswer = true;
  std::optional<std::string> answerFailure;
  platform::ConnectedPath path = platform::ConnectedPath::direct;
  std::vector<std::string> gatheredSdp;
  std::vector<std::pair<std::string, platform::ConnectedPath>> paths;
  // Plays the computer: sees each request sent.
  std::function<void(const json&)> computer;
};

class PcConnectionTest : public ::testing::Test {
 protected:
  // The limit is counted on the fixture's virtual clock. It has to be longer than the timeout
  // under test, or the run would end before the connection reports its own failure.
  template <class T>
  T run(Task<T> task, Duration limit = 10min) {
    return test::runVirtual(clock, std::move(task), limit);
  }
  // Returns the text of the exception the task throws. A task that succeeds gives "no failure", so
  // a comparison with an expected message then fails with a readable difference instead of passing
  // unnoticed.
  std::string failureOf(Task<void> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no failure";
  }
  // The computer answers each request with these frames, a moment later.
  void answerWith(std::function<std::vector<Bytes>(const json&)> frames) {
    registry.computer = [this, frames](const json& request) {
      // A cancel message carries "cancel" and no "id", so it gets no answer here.
      if (!request.contains("id")) return;
      auto answer = frames(request);
      // The frames are worked out at once but delivered from a posted job, so the send returns
      // before its answer arrives. The channel is looked up at delivery, which means the newest
      // peer at that moment.
      currentScheduler().post([this, answer] {
        for (const auto& bytes : answer) registry.channel().deliver(bytes);
      });
    };
  }
  Task<void> connect(bool retryNow = false) { co_await connection->ensureConnected(retryNow); }
  Task<void> hello() { co_await connection->hello(); }
  bool dropped(const std::string& reason) const {
    return registry.logged("Study: dropping connection (" + reason + ")");
  }

  // The order of these members matters, because they are destroyed from last to first: the fixture
  // gives up the connection and the timers while the registry and the clock still exist. The scope
  // refers to the clock and so must come after it.
  VirtualScheduler clock;
  SchedulerScope scope{clock};
  ScriptedRegistry registry;
  std::vector<TimerHandle> timers;
  // Kept in the fixture rather than in the test body, because a spawned coroutine writes to it
  // through a reference.
  std::string closedWith;
  std::shared_ptr<PcConnection> connection =
      std::make_shared<PcConnection>(registry, PairedServer{"id1", "key1", "Study", {}});
};

TEST_F(PcConnectionTest, TellsWhichWayEachConnectionGoes) {
  using platform::ConnectedPath;
  const std::pair<ConnectedPath, const char*> cases[] = {
      {ConnectedPath::relayed, "Study: connected (through the relay server)"},
      {ConnectedPath::direct, "Study: connected (direct)"},
  };
  for (const auto& [way, line] : cases) {
    SCOPED_TRACE(line);
    registry.path = way;
    run(connect(true));
    EXPECT_EQ(registry.log.back(), line);
    EXPECT_EQ(connection->path(), way);
    EXPECT_EQ(registry.paths.back(), std::make_pair(std::string("Study"), way));
    // The gathering is reported before the offer goes, so the next connect can choose.
    EXPECT_EQ(registry.gatheredSdp.back(), "v=0 full");
    // Without this drop the second round would find the channel open and keep its peer, and the
    // new path, copied only when a peer is made, would not be seen.
    connection->drop("test");
    EXPECT_EQ(connection->path(), ConnectedPath::unknown);
  }
}

TEST_F(PcConnectionTest, ConnectsWithASignedOfferAndMatchesFramesToRequests) {
  run(connect());
  EXPECT_TRUE(connection->isOpen());
  EXPECT_EQ(registry.log,
            (std::vector<std::string>{"Study: connecting", "Study: connected (direct)"}));
  ASSERT_EQ(registry.offers.size(), 1u);
  EXPECT_EQ(registry.offers[0]["sdp"], "v=0 full");
  EXPECT_EQ(registry.offers[0]["ts"], 1'800'000'000);
  EXPECT_EQ(registry.peer().remoteSdp, "v=0 answer");

  // Split over frames, with noise a computer may send in between.
  answerWith([](const json& request) {
    // Noise comes first: three bytes that are no full frame, then an answer to request 999, which
    // was not asked. The real answer is cut in the middle of {"songs": 3}, with an empty frame
    // between the halves. That frame has flags 0, so it must not end the answer; flags 1 on the
    // last piece does.
    return std::vector<Bytes>{Bytes{0, 0, 0}, frame(999, 1, "{}"),
                              frame(request["id"], 0, R"({"songs")"), frame(request["id"], 0),
                              frame(request["id"], 1, R"(: 3})")};
  });
  // This text message bears id 1, the id the next hello will get. It must not be taken for that
  // request's answer, which comes in binary frames.
  registry.channel().texts.notify("{\"id\": 1}");
  EXPECT_EQ(run(connection->hello()), (json{{"songs", 3}}));
  EXPECT_EQ(registry.channel().raw.back(), R"({"id":1,"op":"hello"})");

  // An empty last frame ends an answer; flags 3 are an error frame.
  answerWith([](const json& request) { return std::vector<Bytes>{frame(request["id"], 1)}; });
  EXPECT_EQ(run(connection->art("t1")), Bytes{});
  answerWith([](const json& request) {
    // The byte 0xff can't occur in UTF-8, so the message reaches the caller and the error record
    // with U+FFFD in its place.
    return std::vector<Bytes>{frame(request["id"], 3, "No such song \xff")};
  });
  EXPECT_EQ(failureOf(hello()), "No such song \uFFFD");
  EXPECT_EQ(registry.errors, std::vector<std::string>{"No such song \uFFFD"});
  EXPECT_EQ(run(connection->art("t1")), std::nullopt) << "a cover that fails is no cover";
  // Ids go up by one for each request on the connection, whether or not it succeeds: hello 1, art
  // 2, the failed hello 3, this art 4.
  EXPECT_EQ(registry.channel().raw.back(), R"({"id":4,"op":"art","track":"t1"})");
  EXPECT_TRUE(connection->isOpen()) << "an error frame ends one request, not the connection";
}

TEST_F(PcConnectionTest, ASlowAnswerTimesOutButOnlySilenceDrops) {
  run(connect());
  // Frames keep coming until half a second before the limit, but the last never does.
  registry.computer = [this](const json& request) {
    const std::int64_t id = request["id"];
    // Pieces arrive at 0.5 s, 1.5 s and so on up to 18.5 s, each with flags 0, so the answer stays
    // unfinished. When the 20 s run out the last piece is 1.5 s old: the request fails, but the
    // connection has shown signs of life and is kept.
    for (auto at = 1s; at <= 19s; at += 1s)
      timers.push_back(currentScheduler().after(
          at - 500ms, [this, id] { registry.channel().deliver(frame(id, 0, "x")); }));
  };
  EXPECT_EQ(failureOf(hello()), "Study took too long to answer.");
  EXPECT_TRUE(connection->isOpen());
  EXPECT_FALSE(dropped("no answer for 20 s"));

  // The same request now meets complete silence. The caller gets the same sentence as before; the
  // difference is that the connection is dropped as well.
  registry.computer = nullptr;
  EXPECT_EQ(failureOf(hello()), "Study took too long to answer.");
  EXPECT_TRUE(dropped("no answer for 20 s"));
  EXPECT_FALSE(connection->isOpen());
}

TEST_F(PcConnectionTest, ConcurrentCallersShareAConnectAndAFailureCoolsDown) {
  registry.refusal = "Study didn’t answer. Is the computer on and Harmovia Server running?";
  auto first = connect();
  auto second = connect();
  bool bothFailed = false;
  // Each task is awaited in its own try block, so the first failure doesn't keep the second from
  // being awaited. Only RelayException is counted; another kind of exception would leave through
  // run and fail the test.
  auto both = [](Task<void> a, Task<void> b, bool& failed) -> Task<void> {
    int failures = 0;
    try {
      co_await std::move(a);
    } catch (const RelayException&) {
      ++failures;
    }
    try {
      co_await std::move(b);
    } catch (const RelayException&) {
      ++failures;
    }
    failed = failures == 2;
  };
  run(both(std::move(first), std::move(second), bothFailed));
  EXPECT_TRUE(bothFailed);
  EXPECT_EQ(registry.peers.size(), 1u) << "one connect for both callers";
  EXPECT_TRUE(registry.peers[0]->closed) << "the failed attempt's peer is closed";
  EXPECT_TRUE(registry.logged("Study: connecting failed: " + *registry.refusal));

  clock.runFor(10s);
  EXPECT_EQ(failureOf(connect()), *registry.refusal) << "within 20 s: the same failure, at once";
  EXPECT_EQ(registry.peers.size(), 1u);
  registry.refusal.reset();
  // Only 10 s have passed since the failure, so the 20 s of cooling down still hold. The second
  // peer is therefore owed to retryNow and not to the time gone by.
  run(connect(true));
  EXPECT_EQ(registry.peers.size(), 2u) << "retryNow connects again";
  EXPECT_TRUE(connection->isOpen());
}

TEST_F(PcConnectionTest, SlowGatheringGoesOnAndAChannelThatNeverOpensFails) {
  registry.gathersForever = true;
  registry.opensOnAnswer = false;
  const TimePoint start = clock.now();
  EXPECT_EQ(failureOf(connect()),
            "Couldn’t connect directly to Study from this network. See \"Can’t connect\" in "
            "Harmovia Server’s help.");
  EXPECT_EQ(registry.offers.at(0)["sdp"], "v=0 partial") << "the candidates found in 5 s";
  // The registry answers the offer at once, so the time is made up of 5 s of gathering and about
  // 20 s of waiting for the channel to open. The upper bound catches an extra wait slipping in
  // between.
  EXPECT_GE(clock.now() - start, 25s);
  EXPECT_LT(clock.now() - start, 26s);
}

TEST_F(PcConnectionTest, TheWebRtcStacksOwnWordsGoToTheLogAndTheUserHearsASentence) {
  // The reason goes to standard output and not through playLog, so the capture has to start before
  // the connect. GetCapturedStdout ends it again.
  registry.answerFailure = "the connection stopped before it answered";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(failureOf(connect()),
            "Couldn’t connect directly to Study from this network. See \"Can’t connect\" in "
            "Harmovia Server’s help.");
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Study: connecting failed: the connection stopped before it answered"),
            std::string::npos)
      << log;
  // Gives work still queued after the failure a virtual second to run before the peer is looked
  // at.
  clock.runFor(1s);
  EXPECT_TRUE(registry.peers.at(0)->closed);
}

TEST_F(PcConnectionTest, PeerStatesDropTheKeptConnectionOnly) {
  run(connect());
  // This reference stays good after a reconnect: the registry's vector holds shared pointers, so
  // its growth moves the pointers and not the scripts.
  PeerScript& peer = registry.peer();
  peer.become(PeerState::disconnected);
  // Disconnected for 5 s, then connected for 5 s more. The second wait goes past the 6 s mark, so
  // a countdown that was not stopped by the recovery would have dropped the connection by the
  // check.
  clock.runFor(5s);
  peer.become(PeerState::connected);
  clock.runFor(5s);
  EXPECT_TRUE(connection->isOpen()) << "back within 6 s: kept";

  peer.become(PeerState::disconnected);
  clock.runFor(6s);
  EXPECT_TRUE(dropped("network disconnected"));
  EXPECT_FALSE(connection->isOpen());
  peer.become(PeerState::failed);
  EXPECT_FALSE(dropped("network path failed")) << "an old peer's news changes nothing";

  run(connect());
  registry.peer().become(PeerState::failed);
  EXPECT_TRUE(dropped("network path failed"));
}

TEST_F(PcConnectionTest, AnIdleConnectionIsProbedAndReplacedWhenSilent) {
  run(connect());
  answerWith([](const json& request) {
    return std::vector<Bytes>{frame(request["id"], 1, R"({"songs": 1})")};
  });
  // After 31 s without traffic the next connect first sends a hello on the open channel. The
  // answer keeps the peer, so no second one is made.
  clock.runFor(31s);
  run(connect());
  EXPECT_EQ(registry.peers.size(), 1u) << "the probe was answered";
  EXPECT_EQ(registry.channel().sent.back()["op"], "hello");

  clock.runFor(31s);
  registry.computer = nullptr;  // silent: the probe gives up after 6 s
  // The failed probe stays hidden from the caller: the connect drops the silent peer, makes a new
  // one and succeeds.
  run(connect());
  EXPECT_TRUE(dropped("no answer after being idle"));
  EXPECT_EQ(registry.peers.size(), 2u);
  EXPECT_TRUE(connection->isOpen());

  // The connection has only just been made, so idleness can't explain a probe here. This call
  // alone asks for one, and as the computer is still silent, a third peer follows.
  connection->checkBeforeNextUse();
  run(connect());
  EXPECT_TRUE(dropped("no answer after a network change"));
  EXPECT_EQ(registry.peers.size(), 3u);
}

TEST_F(PcConnectionTest, ANetworkChangeDuringAReadChecksAtOnceAndConnectsAgainOnTheNewPath) {
  run(connect());
  registry.computer = nullptr;  // the path went with the old address: nothing answers
  std::optional<std::string> readFailure;
  // The lambda captures nothing and takes the stream and the result as parameters. A coroutine
  // outlives the temporary lambda it was called on, so captures would dangle, while parameters
  // live in the coroutine itself. The string it refers to is declared before the handle and so is
  // destroyed after it.
  SpawnHandle reading =
      spawn([](ByteStream stream, std::optional<std::string>& failure) -> Task<void> {
        try {
          co_await stream.readAll();
        } catch (const RelayException& error) {
          failure = error.what();
        }
      }(connection->read("t1", 1000, 0), readFailure));
  clock.runFor(1s);
  ASSERT_EQ(registry.channel().sent.size(), 1u);

  connection->networkChanged();
  clock.runFor(1s);
  EXPECT_EQ(registry.channel().sent.back()["op"], "hello") << "checked at once, not at next use";
  // With the second before, 7 s have gone by since the change, enough for the 6 s probe to give up
  // and for the scripted connect to finish.
  clock.runFor(6s);
  EXPECT_TRUE(dropped("no answer after a network change"));
  EXPECT_TRUE(readFailure) << "the read fails now, for the player to resume it";
  EXPECT_EQ(registry.peers.size(), 2u) << "connected again without waiting for a use";
  EXPECT_TRUE(connection->isOpen());
}

// Pages of the song list as a computer would send them, its version changing after the first.
TEST_F(PcConnectionTest, ALibraryThatChangesBetweenPagesIsFetchedAgainFromTheStart) {
  run(connect());
  int pagesServed = 0;
  answerWith([&pagesServed](const json& request) {
    const std::int64_t offset = request["offset"];
    // Only the first page served is v1. The request for offset 1000 is already answered with v2,
    // which is how the change between two pages comes about.
    const std::string version = ++pagesServed == 1 ? "v1" : "v2";
    json tracks = json::array();
    // Of the 1500 songs, offset 0 gives 0 to 999 and offset 1000 gives the remaining 500.
    for (std::int64_t i = offset; i < std::min<std::int64_t>(offset + 1000, 1500); ++i)
      tracks.push_back({{"id", version + "-" + std::to_string(i)}});
    const std::string text = json{{"version", version}, {"total", 1500}, {"tracks", tracks}}.dump();
    const Bytes packed = link::gzip(Bytes(text.begin(), text.end()));
    return std::vector<Bytes>{frame(request["id"], 1, std::string(packed.begin(), packed.end()))};
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto list = run(connection->library(
      [&](std::int64_t received, std::int64_t total) { progress.emplace_back(received, total); }));
  EXPECT_EQ(list.version, "v2");
  ASSERT_EQ(list.tracks.size(), 1500u);
  for (const auto& track : list.tracks)
    EXPECT_EQ(track["id"].get<std::string>().substr(0, 3), "v2-");
  // Four pages are served but three are reported. The v1 page gives 1000, the v2 page at offset
  // 1000 doesn't match it and is thrown away unreported, then the new start gives 1000 and 1500.
  // Progress can thus repeat a figure after a restart.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                          {1000, 1500}, {1000, 1500}, {1500, 1500}}));
  const auto& sent = registry.channel().sent;
  EXPECT_EQ(sent[1]["offset"], 1000);
  EXPECT_EQ(sent[2]["offset"], 0) << "started over";
  EXPECT_EQ(sent[2]["limit"], 1000);
}

TEST_F(PcConnectionTest, AReadStreamsEveryPieceAndCancelsOnlyWhileRunning) {
  run(connect());
  answerWith([](const json& request) {
    return std::vector<Bytes>{frame(request["id"], 0, "ab"), frame(request["id"], 0),
                              frame(request["id"], 1, "cd")};
  });
  ByteStream whole = connection->read("t1", 10, 0);
  EXPECT_TRUE(registry.channel().sent.empty()) << "nothing asked before the stream is read";
  EXPECT_EQ(run(whole.readAll()), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(registry.channel().raw.back(),
            R"({"id":1,"op":"read","track":"t1","start":10,"length":0})");
  whole.cancel();
  EXPECT_EQ(registry.channel().sent.size(), 1u) << "a finished read is not cancelled";

  answerWith([](const json& request) {
    if (request["op"] == "cancel") return std::vector<Bytes>{};
    return std::vector<Bytes>{frame(request["id"], 0, "ab")};
  });
  ByteStream part = connection->read("t1", 0, 4);
  EXPECT_EQ(run(part.next()), (Bytes{'a', 'b'}));
  part.cancel();
  // The cancel names the read by its id, 2, since the finished read before it was 1.
  EXPECT_EQ(registry.channel().raw.back(), R"({"op":"cancel","cancel":2})");

  // Nothing more for 15 s: the song stopped arriving.
  ByteStream stalled = connection->read("t2", 0, 0);
  EXPECT_EQ(run(stalled.next()), (Bytes{'a', 'b'}));
  try {
    // The 30 s limit is longer than the 15 s a stalled read is allowed, so the read's own failure
    // comes first.
    run(stalled.next(), 30s);
    ADD_FAILURE() << "the stalled read did not fail";
  } catch (const RelayException& error) {
    EXPECT_STREQ(error.what(), "Lost the connection to Study");
  }
  EXPECT_TRUE(dropped("a song stopped arriving"));
}

TEST_F(PcConnectionTest, ASendThatFailsOrAClosedChannelFailsWhatIsPending) {
  run(connect());
  registry.channel().failSends = true;
  EXPECT_EQ(failureOf(hello()), "Lost the connection to Study");
  EXPECT_TRUE(dropped("sending failed: the channel broke"));

  // The new peer brings its own channel, so failSends, set on the old one, no longer applies.
  run(connect());
  auto waiting = connection->hello();
  SpawnHandle asking = spawn([](Task<json> hello, std::string& failure) -> Task<void> {
    try {
      co_await std::move(hello);
    } catch (const RelayException& error) {
      failure = error.what();
    }
  }(std::move(waiting), closedWith));
  // The hello must be sent and waiting before the channel closes. No computer is set in this test,
  // so nothing answers it, and the close is what ends it, with a message of its own.
  clock.runFor(1s);
  registry.channel().close();
  clock.runFor(1s);
  EXPECT_EQ(closedWith, "Connection to Study closed");
}

}  // namespace
}  // namespace hv
