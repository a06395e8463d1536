// The pairing page as a user types into it and pairs, against the relay in this process and
// a computer played by the test.
#include "app/computer/protocol/pairing.h"
#include "tests/ui_computer/computers_screen.h"

namespace hv::test {
namespace {

using nlohmann::json;

// The first argument is empty throughout, so the typed text alone decides. A dash comes only ahead
// of a fifth, ninth or thirteenth character: "k3w9h" gives "K3W9-H", while "K3W9-" loses its dash.
// Characters past the sixteenth are dropped. The colon is what turns text into a link:
// "HARM-OVIA:" loses the dash and capitals it got as a code, while "harmo" is still grouped as
// one.
TEST(PairCodeFormatter, ShowsCapitalsInGroupsOfFourAndDropsEverythingElse) {
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"k3w9", "K3W9"},
      {"k3w9h", "K3W9-H"},
      {"K3W9-", "K3W9"},
      {"k3 w9/ht.2b", "K3W9-HT2B"},
      {"K3W9 HT2B 6RZN P4DX", "K3W9-HT2B-6RZN-P4DX"},
      {"k3w9ht2b6rznp4dxq7y2", "K3W9-HT2B-6RZN-P4DX"},
      {"oil-u", "OILU"},
      {"\u00e9\u00e8!? ", ""},
      // A pairing link, pasted or typed to its scheme's colon, stays as written.
      {"harmovia://pair?code=K3W9-HT2B-6RZN-P4DX&relay=https%3A%2F%2Fr.example.org",
       "harmovia://pair?code=K3W9-HT2B-6RZN-P4DX&relay=https%3A%2F%2Fr.example.org"},
      {"HARM-OVIA:", "harmovia:"},
      {"harmo", "HARM-O"},
  };
  for (const auto& c : cases) EXPECT_EQ(PairCodeFormatter::format("", c.typed), c.shown) << c.typed;
}

// Opens the pairing page from the settings page, as a user would, with a computer named "Study" on
// the other side. A test calls `open` on the page, opens a code on `study` to make it wait for
// that code, types it and connects; `claims` then tells what reached the computer.
class AddServerPageTest : public ComputersScreenTest {
 protected:
  AddServerPage& open() {
    showSettings();
    press(*host, MusicServersSection::kAdd);
    AddServerPage* page = pairingPage();
    if (!page) throw std::runtime_error("the pairing page did not open");
    // The field takes the keyboard once the page is on screen.
    EXPECT_TRUE(waitFor([&] { return page->codeField().is_focus(); }));
    return *page;
  }
  // Replaces the whole text at once, then lets the loop run so the field has handled the change
  // before the test goes on.
  void type(AddServerPage& page, const std::string& text) {
    page.codeField().set_text(text);
    settle();
  }
  // Also true at once when no pairing is running, so it says nothing about whether one ever
  // started or how it ended.
  bool pairingEnded(AddServerPage& page) {
    return waitFor([&] { return !page.pairing(); });
  }
  // The pairing claims the computer received.
  std::vector<json> claims(PlayedComputer& computer) {
    std::vector<json> found;
    for (const json& message : computer.mail()) {
      // The payload is JSON held as a string inside the JSON message, hence the second parse. Only
      // claims are picked out, by their `app_name`.
      json payload = json::parse(message["payload"].get<std::string>());
      if (payload.contains("app_name")) found.push_back(payload);
    }
    return found;
  }

  std::unique_ptr<PlayedComputer> study = computers.computer("Study");
};

TEST_F(AddServerPageTest, TypingShowsTheCodeFormattedWithTheCaretAtTheEnd) {
  AddServerPage& page = open();
  PairCodeField& field = page.codeField();
  EXPECT_EQ(field.get_placeholder_text(), PairCodeField::kHint);
  for (guint key : {GDK_KEY_k, GDK_KEY_3, GDK_KEY_w, GDK_KEY_9, GDK_KEY_space, GDK_KEY_h})
    sendKey(window, key);
  EXPECT_EQ(field.get_text(), "K3W9-H");
  // Four characters, the dash and one more: the caret stands at 6, after the dash that the
  // formatting put in.
  EXPECT_EQ(field.get_position(), 6);
  sendKey(window, GDK_KEY_t);
  EXPECT_EQ(field.get_text(), "K3W9-HT");
  sendKeys(window, GDK_KEY_BackSpace, 2);
  EXPECT_EQ(field.get_text(), "K3W9") << "no dash at the end";

  // Twenty letters and digits pasted: the first sixteen stay.
  field.set_text("");
  Gtk::Clipboard::get()->set_text("k3w9ht2b6rznp4dxq7y2");
  field.paste_clipboard();
  // Pasting asks the clipboard and returns; the text arrives in a later turn of the loop.
  ASSERT_TRUE(waitFor([&] { return !field.get_text().empty(); }));
  EXPECT_EQ(field.get_text(), "K3W9-HT2B-6RZN-P4DX");
  // Sixteen characters and three dashes.
  EXPECT_EQ(field.get_position(), 19);
}

TEST_F(AddServerPageTest, PairsOnceAndShowsTheComputerItPairedWith) {
  AddServerPage& page = open();
  EXPECT_TRUE(isShown(page, AddServerPage::kTitle));
  EXPECT_TRUE(isShown(page, AddServerPage::kStepOne));
  EXPECT_TRUE(isShown(page, AddServerPage::kNote));
  EXPECT_FALSE(isShown(page, AddServerPage::kPairing));
  const std::string code = link::newPairCode(computers.crypto);
  // The computer has to be waiting for the code before "Connect", or the pairing is refused.
  study->open(code);
  type(page, code);

  // Nothing in between: the relay in this process answers within a turn of the loop.
  button(page, AddServerPage::kConnect).clicked();
  // `press` would run the loop and the pairing might be over already; `clicked` alone keeps it
  // running for these checks.
  EXPECT_TRUE(page.pairing());
  EXPECT_TRUE(isShown(page, AddServerPage::kPairing));
  EXPECT_FALSE(page.codeField().get_sensitive());
  EXPECT_FALSE(button(page, AddServerPage::kConnect).get_sensitive());
  // A second "Connect", and Enter, while it runs: nothing more is sent.
  button(page, AddServerPage::kConnect).clicked();
  page.codeField().activate();
  ASSERT_TRUE(waitFor([&] { return page.paired().has_value(); }));
  EXPECT_FALSE(page.error());
  const auto claimed = claims(*study);
  // Both extra attempts were made while the pairing ran, so a second claim here would mean one of
  // them got through.
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0]["app_name"], kDeviceName);

  settle();
  EXPECT_TRUE(isShown(page, AddServerPage::pairedWith("Study")));
  EXPECT_TRUE(isShown(page, AddServerPage::kLoading));
  EXPECT_FALSE(isShown(page, AddServerPage::kConnect));
  Gtk::Button& done = button(page, AddServerPage::kDone);
  EXPECT_TRUE(done.is_focus());
  EXPECT_GE(done.get_allocated_height(), 48);
  computers.endFirstSync(*study);
  done.clicked();
  // Depth 1 is the settings page alone, with the pairing page gone.
  ASSERT_TRUE(waitFor([&] { return navigator->depth() == 1; }));
  EXPECT_EQ(section().rows().size(), 1u);
  EXPECT_TRUE(isShown(*host, "Study"));
}

TEST_F(AddServerPageTest, AFailureIsSaidUnderTheButtonAndTheCodeCanBeTypedAgain) {
  AddServerPage& page = open();
  struct Case {
    std::string typed;
    std::string error;
  };
  // The first code is too short to be one. The second has the right form, but no computer has
  // opened it, so it fails with a different message.
  for (const Case& c :
       {Case{"K3W9", "That isn\u2019t a Harmovia code. It looks like K3W9-HT2B-6RZN-P4DX."},
        Case{"K3W9HT2B6RZNP4DX",
             "That code isn\u2019t waiting to be paired. Make a new code on "
             "your computer and try again."}}) {
    type(page, c.typed);
    press(page, AddServerPage::kConnect);
    ASSERT_TRUE(pairingEnded(page));
    settle();
    EXPECT_EQ(page.error(), c.error);
    EXPECT_TRUE(isShown(page, c.error));
    // `false` asks for the text colour rather than the background.
    EXPECT_EQ(colourOf(shown(page, c.error), false), kError);
    EXPECT_TRUE(page.codeField().get_sensitive());
    // The field was insensitive during the attempt and lost the keyboard; it has to get it back so
    // the user can type straight away.
    EXPECT_TRUE(page.codeField().is_focus());
  }

  // The next attempt clears the error while it runs.
  const std::string code = link::newPairCode(computers.crypto);
  study->open(code);
  type(page, code);
  page.codeField().activate();
  // Checked before the loop runs again: the old error goes as the attempt starts, not when it
  // succeeds.
  EXPECT_FALSE(page.error());
  ASSERT_TRUE(waitFor([&] { return page.paired().has_value(); }));
  computers.endFirstSync(*study);
}

// Closing the page gives up the view of the pairing, not the pairing itself, so the computer still
// appears in the section.
TEST_F(AddServerPageTest, APairingGoesOnWhenThePageIsClosed) {
  AddServerPage& page = open();
  const std::string code = link::newPairCode(computers.crypto);
  study->open(code);
  type(page, code);
  button(page, AddServerPage::kConnect).clicked();
  // Makes sure that "Back" comes in the middle of the pairing; were it already over, the test
  // would prove nothing.
  ASSERT_TRUE(page.pairing());
  button(page, "Back").clicked();
  EXPECT_EQ(navigator->depth(), 1u);
  // From here on the result is read from the section and the registry, as the page has left the
  // navigator.
  ASSERT_TRUE(waitFor([&] { return section().rows().size() == 1; }));
  EXPECT_EQ(computers.servers().servers().at(0).name, "Study");
  computers.endFirstSync(*study);
}

}  // namespace
}  // namespace hv::test
