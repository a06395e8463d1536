// The music servers section as a user sees and drives it, against the relay in this process
// and computers played by the test.
#include "app/ui/settings/remove_server_dialog.h"
#include "tests/ui_computer/computers_screen.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// The removal dialog on screen, or null.
RemoveServerDialog* removalDialog() {
  // The list also holds toplevels that are not on screen, so a dialog counts only while it is
  // visible.
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* found = dynamic_cast<RemoveServerDialog*>(window); found && found->get_visible())
      return found;
  return nullptr;
}

class MusicServersSectionTest : public ComputersScreenTest {
 protected:
  // A test that stops halfway can leave the dialog open; it is cancelled before the base class
  // settles the loop.
  void TearDown() override {
    if (auto* dialog = removalDialog()) dialog->response(Gtk::RESPONSE_CANCEL);
    ComputersScreenTest::TearDown();
  }

  ::testing::AssertionResult rowSays(const std::string& name, const std::string& text) {
    // The row is looked up again at each try, and `row` throws when no computer has that name.
    if (waitFor([&] { return row(name).text().get_text() == text; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the row says \"" << row(name).text().get_text() << "\"";
  }
  // Runs the same connection test directly on the registry to learn its error text, which the
  // screen is then expected to show. If the test succeeds, the text returned matches no error.
  std::string failureOfTest(const PairedServer& server) {
    try {
      runOnLoop(computers.servers().testConnection(server));
    } catch (const std::exception& failure) {
      return failure.what();
    }
    return "no failure";
  }

  std::unique_ptr<PlayedComputer> study = computers.computer("Study");
};

TEST_F(MusicServersSectionTest, ComesFirstOnThePageWithTheWayToPairAndTargetsLargeEnoughToTap) {
  computers.pair(*study);
  // A fresh registry has the pairing but no status, so the busy text of the refused first sync is
  // not on the row.
  computers.restart();
  showSettings();
  EXPECT_TRUE(isShown(*host, MusicServersSection::kTitle));
  EXPECT_TRUE(isShown(*host, MusicServersSection::kAddText));
  // Above every other section.
  int servers = 0, playback = 0, unused = 0;
  // Both titles are measured from the window's corner, which makes their heights comparable
  // although they sit in different containers. Only the vertical values are used.
  shown(*host, MusicServersSection::kTitle).translate_coordinates(window, 0, 0, unused, servers);
  shown(*host, SettingsPage::kPlayback).translate_coordinates(window, 0, 0, unused, playback);
  EXPECT_LT(servers, playback);

  for (const char* name : {ServerRow::kSync, ServerRow::kTest, ServerRow::kRemove}) {
    Gtk::Button& control = button(row("Study"), name);
    EXPECT_EQ(control.get_tooltip_text(), name);
    EXPECT_GE(control.get_allocated_width(), 48) << name;
    EXPECT_GE(control.get_allocated_height(), 48) << name;
  }
  EXPECT_GE(button(*host, MusicServersSection::kAdd).get_allocated_height(), 48);
}

TEST_F(MusicServersSectionTest, ChecksAtOnceAndEvery15SecondsWhileShownAndShowsWhatTheRelaySays) {
  const PairedServer paired = computers.pair(*study);
  computers.restart();
  // The first check cannot reach the relay: a failed check shows nothing.
  computers.relayReachable(false);
  showSettings();
  settle();
  ServerRow& studyRow = row("Study");
  EXPECT_EQ(studyRow.text().get_text(), ServerRow::kChecking);
  EXPECT_TRUE(isShown(studyRow, "Study"));
  // This device uses a relay of its own, which the row names.
  EXPECT_TRUE(studyRow.title().get_text().raw().starts_with("Study \u00b7 relay 127.0.0.1:"))
      << studyRow.title().get_text();
  EXPECT_EQ(colourOf(studyRow.dot(), true), kOutline);
  EXPECT_NE(colourOf(studyRow.image(), false), kPrimary);

  // The computer was last seen a minute ago; the next check finds it offline.
  computers.relayReachable(true);
  computers.passRelayTime(60);
  clock.runFor(14s);
  settle();
  EXPECT_EQ(studyRow.text().get_text(), ServerRow::kChecking);
  clock.runFor(1s);
  ASSERT_TRUE(rowSays("Study", ServerRow::kOffline));
  EXPECT_EQ(colourOf(studyRow.dot(), true), kError);

  // Off screen nothing is checked; back on screen it is checked at once.
  navigator->push(*Gtk::make_managed<Gtk::Label>("another page"));
  ASSERT_TRUE(waitFor([&] { return !section().get_mapped(); }));
  study->mail();
  clock.runFor(45s);
  settle();
  EXPECT_FALSE(computers.servers().statuses().at(paired.id).online);
  EXPECT_EQ(studyRow.text().get_text(), ServerRow::kOffline);
  navigator->pop();
  ASSERT_TRUE(rowSays("Study", ServerRow::kOnline));
  EXPECT_EQ(colourOf(studyRow.dot(), true), kOnline);
  EXPECT_EQ(colourOf(studyRow.image(), false), kPrimary);
}

TEST_F(MusicServersSectionTest, WhileASyncRunsItsButtonRestsAndTheLineFollowsTheSync) {
  // No restart here, unlike in the other tests: the row is meant to show how the first sync ended.
  computers.pair(*study);
  showSettings();
  // The first sync, which pairing started, was turned down by the computer.
  ASSERT_TRUE(rowSays("Study", ComputersWorld::kBusy));
  Gtk::Button& sync = button(row("Study"), ServerRow::kSync);
  EXPECT_TRUE(sync.get_sensitive());

  sync.clicked();
  settle();
  EXPECT_EQ(row("Study").text().get_text(), "Connecting directly to Study\u2026");
  EXPECT_FALSE(sync.get_sensitive());
  // A check while it runs keeps it running, without saying its step.
  clock.runFor(MusicServersSection::kRefreshEvery);
  ASSERT_TRUE(rowSays("Study", ServerRow::kConnecting));
  EXPECT_FALSE(sync.get_sensitive());
  // Answers the offer of the sync that the button started. This also ends it before the registry
  // goes, which may not happen while a sync waits.
  runOnLoop(study->refuseOffer("Too many connections."));
  ASSERT_TRUE(rowSays("Study", "Too many connections."));
  EXPECT_TRUE(sync.get_sensitive());
}

TEST_F(MusicServersSectionTest, ATestShowsASpinnerThenSaysWhatTheComputerAnsweredOrWhyNot) {
  const PairedServer paired = computers.pair(*study);
  computers.restart();
  showSettings();
  ServerRow& studyRow = row("Study");
  Gtk::Button& test = button(studyRow, ServerRow::kTest);
  test.clicked();
  settle();
  EXPECT_TRUE(isShown(studyRow, ServerRow::kTesting));
  EXPECT_FALSE(test.get_mapped());
  runOnLoop(study->answerPing(1234));
  ASSERT_TRUE(says(MusicServersSection::answered("Study", 1234)));
  EXPECT_EQ(host->messageBar().message(), "Study answered: 1,234 songs ready.");
  ASSERT_TRUE(rowSays("Study", ServerRow::onlineWithSongs(1234)));
  EXPECT_EQ(studyRow.text().get_text(), "Online \u00b7 1,234 songs in your library");
  // Over a path through the relay server's TURN server, the row says so.
  const ServerStatus relayed{.online = true, .songs = 1234, .relayed = true};
  EXPECT_EQ(ServerRow::statusText(&relayed),
            "Online \u00b7 relayed \u00b7 1,234 songs in your library");
  const ServerStatus relayedNoCount{.online = true, .relayed = true};
  EXPECT_EQ(ServerRow::statusText(&relayedNoCount), ServerRow::kOnlineRelayed);
  EXPECT_FALSE(isShown(studyRow, ServerRow::kTesting));
  EXPECT_TRUE(test.get_mapped());

  // The computer unpaired this device on its side: the test fails with the relay's sentence.
  study->unpair(computers.appKey());
  const std::string failure = failureOfTest(paired);
  host->messageBar().dismiss();
  test.clicked();
  ASSERT_TRUE(says(failure));
  ASSERT_TRUE(waitFor([&] { return test.get_mapped(); }));
  EXPECT_FALSE(isShown(studyRow, ServerRow::kTesting));
}

TEST_F(MusicServersSectionTest, RemovingAsksFirstAndOnlyRemoveGoesOn) {
  const PairedServer paired = computers.pair(*study);
  computers.restart();
  showSettings();
  // Opens a new dialog at each call. The return type is written out because a lambda would
  // otherwise deduce a value and try to copy the dialog.
  auto ask = [&]() -> RemoveServerDialog& {
    button(row("Study"), ServerRow::kRemove).clicked();
    settle();
    auto* dialog = removalDialog();
    if (!dialog) throw std::runtime_error("the removal dialog did not open");
    return *dialog;
  };

  RemoveServerDialog& first = ask();
  EXPECT_EQ(first.get_title(), "Remove Study?");
  EXPECT_TRUE(isShown(first, RemoveServerDialog::kText));
  press(first, RemoveServerDialog::kCancel);
  EXPECT_EQ(removalDialog(), nullptr);
  // Escape closes it too, and so does the window's close button.
  sendKey(ask(), GDK_KEY_Escape);
  EXPECT_EQ(removalDialog(), nullptr);
  // GTK gives a dialog this response when its window is closed by the window manager.
  ask().response(Gtk::RESPONSE_DELETE_EVENT);
  settle();
  EXPECT_EQ(removalDialog(), nullptr);
  // After three ways of backing out, the computer must still be in the registry and on the page.
  ASSERT_EQ(computers.servers().servers().size(), 1u);
  EXPECT_EQ(computers.servers().servers()[0].id, paired.id);
  EXPECT_EQ(section().rows().size(), 1u);

  press(ask(), RemoveServerDialog::kRemove);
  ASSERT_TRUE(waitFor([&] { return section().rows().empty(); }));
  EXPECT_TRUE(computers.servers().servers().empty());
}

}  // namespace
}  // namespace hv::test
