// What the command line and the media session hand the application to open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/async/glib_scheduler.h"
#include "app/desktop/desktop_host_channel.h"
#include "app/desktop/opened_files.h"
#include "app/library/library.h"
#include "app/platform/tag_reader.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"

namespace hv::test {
namespace {

using Item = DesktopHostChannel::Item;

class HostChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harmovia-open-XXXXXX";
    // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a writable
    // array and not a string literal.
    folder = mkdtemp(pattern);
    // The space in this name makes percent-encoding visible in the expected addresses.
    std::ofstream(folder / "a b.flac") << "x";
    std::ofstream(folder / "two.mp3") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::optional<Item> take() { return runVirtual(scheduler, channel.invoke("takeOpenedItem")); }
  // Joins the parts without any encoding, so a name with a space has to be passed in encoded
  // already, as "a%20b.flac".
  std::string uriOf(const std::string& name) const { return "file://" + (folder / name).string(); }

  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
  std::filesystem::path folder;
  DesktopHostChannel channel;
};

// Paths are resolved against the given folder and tidied by their text: "./sub/../two.mp3" becomes
// two.mp3 although no folder sub exists. Web addresses pass unchanged, also with the scheme in
// capitals. Options, other schemes, file addresses that name a remote host and empty arguments are
// left out.
TEST_F(HostChannelTest, ArgumentsBecomeItemsInTheirOrder) {
  struct Case {
    std::string argument;
    std::optional<std::string> uri;  // none: left out
  };
  const std::vector<Case> cases = {
      {"a b.flac", "file://" + folder.string() + "/a%20b.flac"},
      {"./sub/../two.mp3", "file://" + folder.string() + "/two.mp3"},
      {"http://127.0.0.1:8080/radio.m3u", "http://127.0.0.1:8080/radio.m3u"},
      {"HTTPS://example.org/x.mp3", "HTTPS://example.org/x.mp3"},
      {"file:///music/z.flac", "file:///music/z.flac"},
      // Not there (yet): still handed over, so that the player can say it cannot play it.
      {"missing.mp3", "file://" + folder.string() + "/missing.mp3"},
      {"--verbose", std::nullopt},
      {"smb://server/share/x.mp3", std::nullopt},
      {"file://remote-host/x.mp3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& each : cases) {
    // Passed one at a time, so that an argument left out shows as an empty list.
    const auto items = DesktopHostChannel::itemsFromArguments({each.argument}, folder);
    if (!each.uri) {
      EXPECT_TRUE(items.empty()) << each.argument;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << each.argument;
    EXPECT_EQ(items[0], (Item{{"uri", *each.uri}})) << each.argument;
  }
  // An option between two files is dropped without a gap, so three arguments give two items in
  // their old order.
  const auto items = DesktopHostChannel::itemsFromArguments({"two.mp3", "--x", "a b.flac"}, folder);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("uri"), uriOf("two.mp3"));
}

TEST_F(HostChannelTest, TheStartingItemIsHandedOutOnce) {
  // setArguments is given no folder, so relative names count from the current directory of the
  // process, which has to be set beforehand.
  std::filesystem::current_path(folder);
  channel.setArguments({"two.mp3"});
  EXPECT_TRUE(channel.hasItemsToOpen());
  EXPECT_EQ(take(), (Item{{"uri", uriOf("two.mp3")}}));
  EXPECT_EQ(take(), std::nullopt);
  EXPECT_FALSE(channel.hasItemsToOpen());
  // Nothing else is answered on the desktop.
  EXPECT_THROW(runVirtual(scheduler, channel.invoke("somethingElse")), std::runtime_error);
}

// With several items waiting, the list player is offered all of them and its answer decides. True
// means that it has taken them, so take() returns nothing; false means that take() hands out the
// first item alone.
TEST_F(HostChannelTest, SeveralItemsGoToTheListPlayerOrElseOnlyTheFirstIsOpened) {
  std::vector<Item> given;
  bool takes = true;
  channel.setListPlayer([&](const std::vector<Item>& items) {
    given = items;
    return takes;
  });
  std::filesystem::current_path(folder);
  channel.setArguments({"two.mp3", "a b.flac"});
  EXPECT_EQ(take(), std::nullopt);
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1].at("uri"), uriOf("a%20b.flac"));

  takes = false;
  // The player now declines, so the address in front comes out and two.mp3 is not opened.
  channel.setArguments({"http://127.0.0.1/x.m3u", "two.mp3"});
  EXPECT_EQ(take(), (Item{{"uri", "http://127.0.0.1/x.m3u"}}));
}

// Without a handler an opened item is kept until take() fetches it. Once a handler is set, the
// item goes straight to it and is not kept as well, or the application would open it twice; the
// last take() checks that.
TEST_F(HostChannelTest, AnItemOpenedWhileRunningWaitsUntilTheApplicationListens) {
  channel.open(Item{{"uri", "file:///early.mp3"}});
  EXPECT_EQ(take(), (Item{{"uri", "file:///early.mp3"}}));
  std::vector<std::pair<std::string, std::optional<Item>>> calls;
  channel.setHandler([&](const std::string& method, const std::optional<Item>& item) {
    calls.emplace_back(method, item);
  });
  channel.open(Item{{"uri", "https://127.0.0.1/late.mp3"}});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "opened");
  EXPECT_EQ(calls[0].second, (Item{{"uri", "https://127.0.0.1/late.mp3"}}));
  EXPECT_EQ(take(), std::nullopt);
}

// The conversion to paths is all or nothing: one web address among the files gives no list at all,
// so the caller never gets part of a selection.
TEST(OpenedFilesTest, SeveralFilesBecomeSongsReadAsTheLibraryReadsThemAndWebAddressesAreRefused) {
  NoTags tags;
  // /dev/null is not a folder, so no file can exist below it: the library finds nothing stored and
  // leaves nothing behind.
  Library library{tags, "/dev/null/library.json"};
  const auto paths = openedFilePaths(
      {Item{{"uri", "file:///music/Blue/a%20b.flac"}}, Item{{"uri", "file:///music/.hidden"}}});
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"/music/Blue/a b.flac", "/music/.hidden"}));
  EXPECT_FALSE(openedFilePaths(
      {Item{{"uri", "file:///music/a.flac"}}, Item{{"uri", "http://127.0.0.1/b.mp3"}}}));

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  const auto songs = runOnLoop(openedFileTracks(library, *paths));
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0]->path(), "/music/Blue/a b.flac");
  // No tags supply these values, so they come from the path: the title is the file name without
  // its extension and the album is the folder's name. In ".hidden" the leading dot starts no
  // extension, so the whole name remains.
  EXPECT_EQ(songs[0]->title(), "a b");
  EXPECT_EQ(songs[0]->artist(), "Unknown Artist");
  EXPECT_EQ(songs[0]->album(), "Blue");
  EXPECT_EQ(songs[1]->title(), ".hidden");
}

}  // namespace
}  // namespace hv::test
