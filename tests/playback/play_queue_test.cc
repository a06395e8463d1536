// The play queue on its own: where each step leads, shuffle, the up-next queue and a saved
// list taken back.
#include "app/playback/play_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fixture_songs.h"

namespace hv::test {
namespace {

// The path is made from the title, so a test can find a song by either one; "b" lives at "/m/b".
std::vector<TrackRef> named(const std::vector<std::string>& titles) {
  std::vector<TrackRef> songs;
  for (const auto& title : titles) songs.push_back(songAt("/m/" + title, title, 1000));
  return songs;
}

std::string titles(const std::vector<TrackRef>& songs) {
  std::string text;
  for (const auto& song : songs) text += (text.empty() ? "" : " ") + song->title();
  return text;
}

// Takes `delta` steps one at a time and gives the titles heard on the way.
std::string walk(PlayQueue& queue, int delta, int steps) {
  std::vector<TrackRef> heard;
  for (int i = 0; i < steps; ++i) {
    // step() only names a place; select() makes it current and gives its song. An empty queue has
    // no place to name, which ends the walk early.
    const auto step = queue.step(delta);
    if (!step) break;
    heard.push_back(queue.select(*step));
  }
  return titles(heard);
}

TEST(PlayQueueTest, StepsGoRoundTheListAndUpNextSongsComeFirst) {
  PlayQueue queue;
  EXPECT_EQ(queue.step(+1), std::nullopt);
  // Starts on "b". replace() gives the place to start from, and the null beside it means a song of
  // the list and not one from up-next.
  queue.select({queue.replace(named({"a", "b", "c"}), false, 1), nullptr});
  // From "b" three steps on pass the end: c, then a and b again. Two steps back go a, then over
  // the start to c.
  EXPECT_EQ(walk(queue, +1, 3), "c a b");
  EXPECT_EQ(walk(queue, -1, 2), "a c");

  queue.enqueue(named({"x", "y"}));
  EXPECT_EQ(queue.next()->title(), "x");
  EXPECT_EQ(titles(queue.comingUp(3)), "x y a");
  // Five are asked for and two come: the list is followed round once, leaving out the current "c".
  EXPECT_EQ(titles(queue.upcomingInList(5)), "a b");
  // An up-next song plays between the list's songs; the place in the list stays.
  EXPECT_EQ(walk(queue, +1, 1), "x");
  EXPECT_EQ(queue.playingQueued()->title(), "x");
  // The up-next songs are placed right after "c", the list song they interrupt. "x" is playing, so
  // the index is 3.
  EXPECT_EQ(titles(queue.asHeard()), "a b c x y");
  EXPECT_EQ(queue.heardIndex(), 3);
  // Back from it is the list song it followed; forward goes on with the queue.
  EXPECT_EQ(walk(queue, -1, 1), "c");
  EXPECT_EQ(queue.playingQueued(), nullptr);
  // "x" was used up when it played, so forward goes on with "y" and then returns to the list after
  // "c".
  EXPECT_EQ(walk(queue, +1, 3), "y a b");
  EXPECT_TRUE(queue.upNext().empty());
}

TEST(PlayQueueTest, ShuffleKeepsTheCurrentSongAndEverySongOnce) {
  struct Case {
    const char* what;
    std::optional<int> start;
    const char* first;
  };
  // A start inside the list puts that song first in the shuffled order. With 9, outside the five
  // songs, only a start at place 0 is required, whichever song that is.
  const Case cases[] = {{"a chosen start", 4, "e"}, {"a start outside the list", 9, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayQueue queue;
    const int start = queue.replace(named({"a", "b", "c", "d", "e"}), true, c.start);
    EXPECT_EQ(start, 0);
    const auto first = queue.select({start, nullptr});
    if (c.first) {
      EXPECT_EQ(first->title(), c.first);
    }
    auto order = queue.order();
    // Sorting a copy of the order shows that each of the five places occurs once, whatever the
    // shuffle gave.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    // Moves away from place 0, so that keeping the current song differs from just going back to
    // the start.
    walk(queue, +1, 2);
    // The index counts places in the order, and the order holds positions in the list, so finding
    // the song takes both.
    const auto current = queue.tracks()[queue.order()[queue.index()]];
    EXPECT_TRUE(queue.setShuffle(false));
    EXPECT_EQ(queue.tracks()[queue.order()[queue.index()]], current);
    EXPECT_EQ(queue.order(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(queue.setShuffle(true));
    // Turning shuffle on brings the current song to the front and shuffles the others behind it.
    EXPECT_EQ(queue.index(), 0);
    EXPECT_EQ(queue.tracks()[queue.order()[0]], current);
    // Already on, so nothing changes and the answer is false.
    EXPECT_FALSE(queue.setShuffle(true));
  }
}

TEST(PlayQueueTest, ADamagedSavedListChangesNothing) {
  struct Case {
    const char* what;
    std::vector<int> order;
    int index;
    bool missingSong;
  };
  const Case cases[] = {{"an order with a repeat", {0, 0, 2}, 0, false},
                        {"an order too short", {0, 1}, 0, false},
                        {"a place outside the list", {0, 1, 2}, 3, false},
                        {"a missing song", {0, 1, 2}, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayQueue queue;
    // Starts at place 1 and not 0, so a restore() that reset the place before throwing would be
    // noticed.
    queue.select({queue.replace(named({"p", "q"}), false, 1), nullptr});
    auto songs = named({"a", "b", "c"});
    if (c.missingSong) songs[1] = nullptr;
    EXPECT_THROW(queue.restore(songs, c.order, c.index, false, {}), std::invalid_argument);
    EXPECT_EQ(titles(queue.tracks()), "p q");
    EXPECT_EQ(queue.index(), 1);
  }
  PlayQueue queue;
  // The order {2, 0, 1} reads c a b, and place 1 makes "a" current. The up-next "x" therefore
  // comes straight after it: c a x b.
  queue.restore(named({"a", "b", "c"}), {2, 0, 1}, 1, true, named({"x"}));
  EXPECT_EQ(titles(queue.asHeard()), "c a x b");
  EXPECT_TRUE(queue.shuffled());
}

TEST(PlayQueueTest, RefreshPutsInTheLibrarysNewerRecords) {
  PlayQueue queue;
  queue.replace(named({"a", "b"}), false, std::nullopt);
  // The same path with a new title: records are matched by path, and a null answer keeps the old
  // one.
  const auto newer = songAt("/m/b", "b (tagged)", 1000);
  EXPECT_TRUE(
      queue.refresh([&](const std::string& path) { return path == "/m/b" ? newer : nullptr; }));
  EXPECT_EQ(titles(queue.tracks()), "a b (tagged)");
  // The newer record is already in the list, so a second refresh reports no change.
  EXPECT_FALSE(
      queue.refresh([&](const std::string& path) { return path == "/m/b" ? newer : nullptr; }));
}

}  // namespace
}  // namespace hv::test
