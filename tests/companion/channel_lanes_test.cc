// The companion's links of one app: its main link and its lanes live side by side, each
// replaced only by a new offer of its own lane, and the apps, not the links, count against
// the limit. Real webrtcbin peers on loopback, the app's side made by the test.
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "app/async/glib_scheduler.h"
#include "app/computer/poster/relay_exception.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "server/companion/channel_server.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using companion::ChannelServer;

Task<nlohmann::json> noRelay() {
  throw RelayException("no relay here");
  co_return nlohmann::json();
}

// One link of an app, seen from the app: its peer connection, its channel and the frames
// that came on it.
struct AppSide {
  std::unique_ptr<platform::PeerConnection> peer;
  std::shared_ptr<platform::DataChannel> channel;
  std::shared_ptr<std::vector<Bytes>> frames = std::make_shared<std::vector<Bytes>>();
  Subscription listening;
};

class ChannelLanesTest : public ::testing::Test {
 protected:
  ~ChannelLanesTest() override {
    server.reset();
    links.clear();
    iterateUntil([this] { return peers.running() == 0; }, 5s);
  }

  AppSide& connect(const std::string& app, int lane) {
    AppSide side;
    side.peer = peers.create(platform::IceServers{});
    side.channel = side.peer->createDataChannel("hv");
    side.listening = side.channel->onBinary(
        [frames = side.frames](const Bytes& frame) { frames->push_back(frame); });
    const auto offer = runOnLoop(side.peer->createOffer());
    const std::string sdp = runOnLoop(server->answer(app, offer.sdp, lane), 10s);
    runOnLoop(side.peer->acceptAnswer({"answer", sdp}));
    EXPECT_TRUE(iterateUntil([&] { return side.channel->isOpen(); }, 10s));
    links.push_back(std::move(side));
    return links.back();
  }

  // The hello answered on this link, or null when none came.
  static nlohmann::json hello(AppSide& side) {
    const std::size_t before = side.frames->size();
    side.channel->sendText(R"({"id":7,"op":"hello"})");
    if (!iterateUntil([&] { return side.frames->size() > before; }, 5s)) return nullptr;
    const Bytes& frame = side.frames->back();
    return nlohmann::json::parse(frame.begin() + 5, frame.end(), nullptr, false);
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  webrtc::GstPeerConnectionFactory peers{{"127.0.0.1"}};
  const platform::SodiumCrypto crypto;
  const NoTags tags;
  std::unique_ptr<ChannelServer> server = std::make_unique<ChannelServer>(
      peers,
      IceServerList(
          {}, noRelay, [] { return std::int64_t(0); }, "test"),
      companion::ServedLibrary{
          "Den PC", {}, [] { return std::make_shared<const companion::SongList>(); }, crypto, tags},
      1);
  std::deque<AppSide> links;
};

TEST_F(ChannelLanesTest, LanesOfOneAppLiveSideBySideAndANewOfferReplacesOnlyItsLane) {
  AppSide& main = connect("car", 0);
  AppSide& one = connect("car", 1);
  AppSide& two = connect("car", 2);
  EXPECT_EQ(server->links(), 3u);
  EXPECT_EQ(server->connected(), 1u) << "one app, however many lanes";
  for (AppSide* side : {&main, &one, &two}) {
    const auto answer = hello(*side);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["lanes"], 8);
    EXPECT_EQ(answer["name"], "Den PC");
  }

  // The limit is one app: another is refused while the car's lanes are all welcome.
  EXPECT_THROW(connect("laptop", 0), companion::OfferRefused);

  AppSide& oneAgain = connect("car", 1);
  EXPECT_TRUE(iterateUntil([&] { return !one.channel->isOpen(); }, 10s))
      << "the old link of lane 1 is let go";
  for (AppSide* side : {&main, &two, &oneAgain}) EXPECT_TRUE(hello(*side).is_object());
  EXPECT_EQ(server->links(), 3u);
}

}  // namespace
}  // namespace hv::test
