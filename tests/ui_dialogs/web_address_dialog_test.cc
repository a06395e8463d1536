// The web address dialog as a user drives it: over the engine on scripted players, a real
// library, the real clipboard of the virtual display, and scripted web and SSH sources.
#include "app/ui/dialogs/web_address_dialog.h"

#include <gtest/gtest.h>

#include <map>

#include "app/async/completer.h"
#include "app/platform/desktop/desktop_clipboard.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/sources/web_source.h"
#include "app/sources/web_source_exception.h"
#include "app/ui/widgets/buttons.h"
#include "tests/support/loopback_http_server.h"
#include "tests/ui/ui_driver.h"

namespace hv::test {
namespace {

using Dialog = WebAddressDialog;

constexpr const char* kNotSsh =
    "That doesn\u2019t look like an SSH address. Example: sftp://pi@myserver/home/pi/Music";

// Songs of `source`; the engine's scripted players play them from `folder`.
std::vector<TrackRef> songsOf(const std::string& source, int count, std::string folder = "") {
  if (folder.empty()) folder = source;
  if (!folder.ends_with("/")) folder += "/";
  std::vector<TrackRef> songs;
  for (int index = 1; index <= count; ++index) {
    Track::Fields fields;
    fields.path = folder + std::to_string(index) + ".mp3";
    fields.title = "Song " + std::to_string(index);
    fields.artist = "Unknown Artist";
    fields.album = "music";
    fields.genre = "Unknown Genre";
    fields.source = source;
    songs.push_back(std::make_shared<const Track>(std::move(fields)));
  }
  return songs;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An SSH address read the way the SSH source reads it, enough for these tests:
// scheme://[user[:password]@]host[:port]/path.
struct ParsedSsh {
  SshAddressParts parts;
  std::string path;
};

ParsedSsh parseSsh(const std::string& text) {
  const auto scheme = text.find("://");
  if (scheme == std::string::npos) throw WebSourceException(kNotSsh, false);
  std::string authority = text.substr(scheme + 3);
  ParsedSsh parsed;
  if (const auto slash = authority.find('/'); slash != std::string::npos) {
    parsed.path = authority.substr(slash);
    authority.resize(slash);
  }
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    const std::string info = authority.substr(0, at);
    authority.erase(0, at + 1);
    const auto colon = info.find(':');
    parsed.parts.user = info.substr(0, colon);
    if (colon != std::string::npos) parsed.parts.password = info.substr(colon + 1);
  }
  const auto colon = authority.find(':');
  parsed.parts.host = lower(authority.substr(0, colon));
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
      throw WebSourceException(kNotSsh, false);
    parsed.parts.port = std::stoi(port);
  }
  if (parsed.parts.host.empty()) throw WebSourceException(kNotSsh, false);
  return parsed;
}

// A library that asks for a tagged reader never reads here: every song is given whole.
class WebAddressDialogTest : public ::testing::Test {
 protected:
  WebAddressDialogTest() {
    auto& services = *world.services;
    services.resolveWeb = [this](std::string address) { return resolveWeb(std::move(address)); };
    services.startEnrichment = [this] { ++enrichments; };
    services.readClipboard = [this] { return clipboard.text(); };
    services.ssh = SshHooks{
        .parse = [](const std::string& address) { return parseSsh(address).parts; },
        .withUser =
            [](const std::string& address, const std::string& user) {
              const ParsedSsh parsed = parseSsh(address);
              const auto& parts = parsed.parts;
              return "sftp://" + user + "@" + parts.host +
                     (parts.port ? ":" + std::to_string(*parts.port) : "") + parsed.path;
            },
        .loginFor = [this](const std::string& address) -> std::optional<SshLogin> {
          const SshAddressParts parts = parseSsh(address).parts;
          const auto found = storedLogins.find(parts.user + "@" + parts.host + ":" +
                                               std::to_string(parts.port.value_or(22)));
          if (found == storedLogins.end()) return std::nullopt;
          return found->second;
        },
        .resolve = [this](std::string address,
                          SshLogin login) { return resolveSsh(std::move(address), login); },
    };
  }

  void TearDown() override {
    if (auto* open = shownDialog()) open->close();
    settle();
  }

  void open() {
    if (!content) {
      content = Gtk::make_managed<Gtk::Label>("screen");
      showIn(window, *content, 900, 700);
    }
    dialog = showWebAddressDialog(*content, *world.services);
    ASSERT_TRUE(waitFor([&] { return dialog->get_mapped(); }));
    settle();
  }

  // The dialog on screen, or null once it has closed.
  static Dialog* shownDialog() {
    for (auto* window : Gtk::Window::list_toplevels())
      if (auto* found = dynamic_cast<Dialog*>(window); found && found->get_visible()) return found;
    return nullptr;
  }

  template <class W>
  W& field(const std::string& name) {
    auto found = findAll(*dialog, name);
    for (auto* widget : found)
      if (auto* typed = dynamic_cast<W*>(widget)) return *typed;
    throw std::runtime_error("no field named " + name);
  }
  Gtk::Entry& entry(const std::string& name) { return field<Gtk::Entry>(name); }
  std::string keyText() { return field<Gtk::TextView>(Dialog::kKey).get_buffer()->get_text(); }
  void type(const std::string& name, const std::string& text) {
    entry(name).set_text(text);
    settle();
  }
  void play() {
    press(*dialog, Dialog::kPlay);
    waitFor([&] { return !shownDialog() || !dialog->busy(); });
  }
  bool closed() {
    return waitFor([&] { return shownDialog() == nullptr; });
  }
  std::string errorShown() {
    for (auto* widget : findAll(*dialog, dialog->error().value_or("\x01")))
      if (dynamic_cast<Gtk::Label*>(widget) && widget->get_mapped()) return *dialog->error();
    return "";
  }

  Task<std::vector<TrackRef>> resolveWeb(std::string address) {
    webAsked.push_back(address);
    if (gate) {
      Completer<void> waiting = *gate;
      co_await waiting;
    }
    if (failure) throw WebSourceException(*failure, true);
    co_return songsOf(address, 2);
  }
  Task<std::vector<TrackRef>> resolveSsh(std::string address, SshLogin login) {
    sshAsked.emplace_back(address, login);
    co_return songsOf(address, 3, "https://ssh.test/");
  }

  UiWorld world;
  platform::DesktopClipboard clipboard;
  Gtk::Window window;
  Gtk::Label* content = nullptr;
  Dialog* dialog = nullptr;

  std::vector<std::string> webAsked;
  std::vector<std::pair<std::string, SshLogin>> sshAsked;
  std::map<std::string, SshLogin> storedLogins;
  std::optional<std::string> failure;
  std::optional<Completer<void>> gate;
  int enrichments = 0;
};

TEST_F(WebAddressDialogTest, TheSshPartShowsWhileTheAddressIsAnSshOne) {
  open();
  EXPECT_EQ(dialog->get_title(), Dialog::kTitle);
  EXPECT_TRUE(dialog->get_modal());
  EXPECT_EQ(dialog->get_transient_for(), &window);
  EXPECT_TRUE(entry(Dialog::kAddress).is_focus());
  struct Case {
    const char* address;
    bool ssh;
  };
  for (const Case& each :
       {Case{"https://radio.test/live", false}, Case{"sftp://", true}, Case{"", false},
        Case{"  SSH://pi@server/music", true}, Case{"sftp:/", false}, Case{"ssh://", true}}) {
    SCOPED_TRACE(each.address);
    type(Dialog::kAddress, each.address);
    EXPECT_EQ(isShown(*dialog, Dialog::kUser), each.ssh);
    EXPECT_EQ(isShown(*dialog, Dialog::kUsePassword), each.ssh);
    EXPECT_EQ(isShown(*dialog, Dialog::kSshHelp), each.ssh);
    EXPECT_EQ(isShown(*dialog, Dialog::kWebHelp), !each.ssh);
  }
  // The password's eye shows and hides what was typed.
  type(Dialog::kPassword, "secret");
  EXPECT_FALSE(entry(Dialog::kPassword).get_visibility());
  press(*dialog, Dialog::kShowPassword);
  EXPECT_TRUE(entry(Dialog::kPassword).get_visibility());
  press(*dialog, Dialog::kHidePassword);
  EXPECT_FALSE(entry(Dialog::kPassword).get_visibility());
}

TEST_F(WebAddressDialogTest, TheSshLoginComesFromTheFieldsAndTheAddressWithoutItsPassword) {
  struct Case {
    const char* address;
    const char* user;
    const char* password;
    const char* passedOn;
    SshLogin login;
  };
  const Case cases[] = {
      {"sftp://pi@server/music", "", "", "sftp://pi@server/music", {"pi", "server", 22}},
      {"sftp://pi:s3cret@server:2222/music",
       "",
       "",
       "sftp://pi@server:2222/music",
       {"pi", "server", 2222, "s3cret"}},
      // A typed password is taken as typed, spaces and all, over the address's.
      {"sftp://pi:s3cret@Server/x",
       "",
       " typed ",
       "sftp://pi@server/x",
       {"pi", "server", 22, " typed "}},
      // A typed user wins over the address's; the scheme is read in any case.
      {" SSH://pi@server/x ", " bob ", "pw", "sftp://bob@server/x", {"bob", "server", 22, "pw"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.address);
    open();
    type(Dialog::kAddress, each.address);
    if (*each.user) type(Dialog::kUser, each.user);
    type(Dialog::kPassword, each.password);
    play();
    ASSERT_TRUE(closed()) << dialog->error().value_or("");
    ASSERT_FALSE(sshAsked.empty());
    EXPECT_EQ(sshAsked.back().first, each.passedOn);
    EXPECT_EQ(sshAsked.back().second, each.login);
    sshAsked.clear();
  }
  EXPECT_TRUE(webAsked.empty());
}

TEST_F(WebAddressDialogTest, WithoutAUserTheDialogAsksForOneAndStaysUsable) {
  open();
  type(Dialog::kAddress, "sftp://server/music");
  play();
  ASSERT_EQ(shownDialog(), dialog);
  EXPECT_EQ(errorShown(), Dialog::kNeedUser);
  EXPECT_FALSE(dialog->busy());
  EXPECT_TRUE(entry(Dialog::kAddress).get_sensitive());
  EXPECT_TRUE(sshAsked.empty());

  // An address the SSH source cannot read says so in its own words.
  type(Dialog::kAddress, "sftp://pi@server:x/music");
  play();
  EXPECT_EQ(errorShown(), kNotSsh);

  type(Dialog::kAddress, "sftp://server/music");
  type(Dialog::kUser, "pi");
  play();
  ASSERT_TRUE(closed());
  EXPECT_EQ(sshAsked.back().first, "sftp://pi@server/music");
}

TEST_F(WebAddressDialogTest, StoredSecretsAreUsedWithoutBeingShown) {
  storedLogins["pi@server:22"] = {"pi", "server", 22, std::nullopt, "KEY TEXT", "phrase"};
  storedLogins["ann@nas:22"] = {"ann", "nas", 22, "stored-pw"};
  open();
  // An address with a stored key turns the choice to the key while the user has made none;
  // the key itself stays out of the field.
  type(Dialog::kAddress, "sftp://pi@server/x");
  EXPECT_TRUE(field<Gtk::RadioButton>(Dialog::kUseKey).get_active());
  EXPECT_TRUE(isShown(*dialog, Dialog::kKey));
  EXPECT_FALSE(isShown(*dialog, Dialog::kPassword));
  EXPECT_EQ(keyText(), "");
  EXPECT_TRUE(isShown(*dialog, Dialog::kSavedKey));
  play();
  ASSERT_TRUE(closed());
  EXPECT_EQ(sshAsked.back().second,
            (SshLogin{"pi", "server", 22, std::nullopt, "KEY TEXT", "phrase"}));

  // A stored password is used for its own user only, and never put into the field.
  open();
  type(Dialog::kAddress, "sftp://ann@nas/music");
  EXPECT_EQ(entry(Dialog::kPassword).get_text(), "");
  EXPECT_TRUE(isShown(*dialog, Dialog::kSavedPassword));
  type(Dialog::kUser, "bob");
  EXPECT_FALSE(isShown(*dialog, Dialog::kSavedPassword));
  play();
  ASSERT_TRUE(closed());
  EXPECT_EQ(sshAsked.back().second, (SshLogin{"bob", "nas", 22}));
  open();
  type(Dialog::kAddress, "sftp://ann@nas/music");
  play();
  ASSERT_TRUE(closed());
  EXPECT_EQ(sshAsked.back().second, (SshLogin{"ann", "nas", 22, "stored-pw"}));
}

TEST_F(WebAddressDialogTest, ALoginChoiceTheUserMadeStandsWhileTheAddressIsTyped) {
  storedLogins["pi@server:22"] = {"pi", "server", 22, std::nullopt, "KEY TEXT", "phrase"};
  // Password chosen, then the address typed on to a server with a stored key.
  open();
  type(Dialog::kAddress, "sftp://pi@server/x");
  press(*dialog, Dialog::kUsePassword);
  for (const char* more : {"sftp://pi@server/xy", "sftp://pi@server/xyz"}) {
    type(Dialog::kAddress, more);
    EXPECT_TRUE(field<Gtk::RadioButton>(Dialog::kUsePassword).get_active()) << more;
  }
  type(Dialog::kPassword, "typed");
  play();
  ASSERT_TRUE(closed());
  EXPECT_EQ(sshAsked.back().second, (SshLogin{"pi", "server", 22, "typed"}));

  // A password typed before the address names that server is a choice too.
  open();
  type(Dialog::kAddress, "sftp://pi@elsewhere/x");
  type(Dialog::kPassword, "typed");
  type(Dialog::kAddress, "sftp://pi@server/x");
  EXPECT_TRUE(field<Gtk::RadioButton>(Dialog::kUsePassword).get_active());
  EXPECT_TRUE(isShown(*dialog, Dialog::kPassword));
  play();
  ASSERT_TRUE(closed());
  EXPECT_EQ(sshAsked.back().second, (SshLogin{"pi", "server", 22, "typed"}));
}

TEST_F(WebAddressDialogTest, PastingPutsTheTrimmedClipboardTextInAndIgnoresABlankOne) {
  open();
  clipboard.setText("  https://radio.test/live \n");
  press(*dialog, Dialog::kPasteAddress);
  ASSERT_TRUE(
      waitFor([&] { return entry(Dialog::kAddress).get_text() == "https://radio.test/live"; }));
  for (const char* blank : {"", "  \n\t "}) {
    clipboard.setText(blank);
    press(*dialog, Dialog::kPasteAddress);
    settle();
    EXPECT_EQ(entry(Dialog::kAddress).get_text(), "https://radio.test/live");
  }

  // A pasted key, with its passphrase, is what the login uses.
  type(Dialog::kAddress, "sftp://pi@server/music");
  press(*dialog, Dialog::kUseKey);
  clipboard.setText("\n-----BEGIN KEY-----\nabc\n-----END KEY-----\n\n");
  press(*dialog, Dialog::kPasteKey);
  ASSERT_TRUE(waitFor([&] { return !keyText().empty(); }));
  EXPECT_EQ(keyText(), "-----BEGIN KEY-----\nabc\n-----END KEY-----");
  type(Dialog::kPassphrase, "words");
  play();
  ASSERT_TRUE(closed());
  EXPECT_EQ(sshAsked.back().second,
            (SshLogin{"pi", "server", 22, std::nullopt,
                      "-----BEGIN KEY-----\nabc\n-----END KEY-----", "words"}));
}

TEST_F(WebAddressDialogTest, PlayingSavesToTheLibraryOnlyWhenAsked) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "not saved");
    open();
    type(Dialog::kAddress, "  https://music.test/album/  ");
    field<Gtk::CheckButton>(Dialog::kSave).set_active(save);
    play();
    ASSERT_TRUE(closed()) << dialog->error().value_or("");
    EXPECT_EQ(webAsked, std::vector<std::string>{"https://music.test/album/"});
    ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() != nullptr; }));
    EXPECT_EQ(world.engine->nowPlaying.value()->path(), "https://music.test/album/1.mp3");
    EXPECT_EQ(world.engine->upcoming().size(), 1u);
    if (save) {
      EXPECT_EQ(world.library->webSources(), std::vector<std::string>{"https://music.test/album/"});
      EXPECT_EQ(world.library->webTrackCount("https://music.test/album/"), 2u);
      EXPECT_EQ(enrichments, 1);
    } else {
      EXPECT_TRUE(world.library->webSources().empty());
      EXPECT_TRUE(world.library->tracks().empty());
      EXPECT_EQ(enrichments, 0);
    }
    webAsked.clear();
  }
}

TEST_F(WebAddressDialogTest, ABlankAddressDoesNothing) {
  open();
  for (const char* blank : {"", "   \t"}) {
    type(Dialog::kAddress, blank);
    entry(Dialog::kAddress).activate();
    press(*dialog, Dialog::kPlay);
    EXPECT_FALSE(dialog->busy());
    EXPECT_FALSE(dialog->error());
    EXPECT_TRUE(webAsked.empty());
    EXPECT_EQ(shownDialog(), dialog);
  }
  // The keyboard's go action plays.
  type(Dialog::kAddress, "https://music.test/song.mp3");
  entry(Dialog::kAddress).activate();
  EXPECT_TRUE(closed());
  EXPECT_EQ(webAsked.size(), 1u);
}

TEST_F(WebAddressDialogTest, AFailureIsShownUnchangedAndNothingIsSavedOrPlayed) {
  failure =
      "Couldn’t connect to 192.168.1.20 (Connection refused). This is a home-network "
      "address, so it only works while this computer is on that network.";
  open();
  type(Dialog::kAddress, "192.168.1.20/radio");
  play();
  ASSERT_EQ(shownDialog(), dialog);
  EXPECT_EQ(errorShown(), *failure);
  EXPECT_FALSE(dialog->busy());
  EXPECT_TRUE(field<Gtk::Button>(Dialog::kPlay).get_sensitive());
  EXPECT_TRUE(world.library->webSources().empty());
  EXPECT_EQ(world.engine->nowPlaying.value(), nullptr);
  EXPECT_EQ(enrichments, 0);
  // The sentence stays while the address is corrected, until the next try.
  type(Dialog::kAddress, "http://192.168.1.20/radio");
  EXPECT_EQ(errorShown(), *failure);
  failure.reset();
  play();
  EXPECT_TRUE(closed());

  // Without an SSH source an SSH address cannot be played, and says so.
  world.services->ssh = {};
  open();
  type(Dialog::kAddress, "sftp://pi@server/music");
  play();
  EXPECT_EQ(errorShown(), Dialog::kSshUnavailable);
  EXPECT_TRUE(sshAsked.empty());
}

// The address of one song is found without asking its server, so only playing proves it.
// Here the real web source finds the songs and asks their servers for the engine, whose
// players fail as a real one does on these addresses.
TEST_F(WebAddressDialogTest, ASongAddressThatCannotPlayShowsWhyAndIsNotSaved) {
  platform::SoupHttpClient http;
  WebSource web{{.http = http}};
  world.services->resolveWeb = [&web](std::string address) -> Task<std::vector<TrackRef>> {
    auto resolving = web.resolve(std::move(address));
    std::vector<Track> found = co_await std::move(resolving);
    std::vector<TrackRef> songs;
    for (auto& track : found) songs.push_back(std::make_shared<const Track>(std::move(track)));
    co_return songs;
  };
  world.engine->setWeb(std::shared_ptr<WebLink>(&web, [](WebLink*) {}));
  test::LoopbackHttpServer server;
  test::LoopbackHttpServer away;
  away.stopListening();
  struct Case {
    std::string address;
    std::string sentence;
  };
  const Case cases[] = {
      {away.url("/song.mp3"), "Couldn\u2019t connect to 127.0.0.1 (Connection refused)."},
      {server.url("/missing.mp3"), "The address answered with error 404."},
  };
  open();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.address);
    world.players.scripts[each.address].error = "Could not connect";
    type(Dialog::kAddress, each.address);
    press(*dialog, Dialog::kPlay);
    waitFor([&] { return !dialog->busy(); }, std::chrono::seconds(10));
    ASSERT_EQ(shownDialog(), dialog);
    EXPECT_EQ(errorShown(), each.sentence);
    EXPECT_TRUE(world.library->webSources().empty());
    EXPECT_EQ(enrichments, 0);
  }

  // One that plays is kept once it does.
  const std::string good = server.url("/good.mp3");
  type(Dialog::kAddress, good);
  play();
  ASSERT_TRUE(closed()) << dialog->error().value_or("");
  EXPECT_TRUE(world.engine->loaded(*world.engine->nowPlaying.value()));
  EXPECT_EQ(world.library->webSources(), std::vector<std::string>{good});
  EXPECT_EQ(world.library->webTrackCount(good), 1u);
  EXPECT_EQ(enrichments, 1);
}

TEST_F(WebAddressDialogTest, WhileMusicIsBeingFoundNothingButTheEyeCanBeUsed) {
  open();
  type(Dialog::kAddress, "sftp://pi@server/music");
  type(Dialog::kAddress, "https://music.test/list.m3u");
  gate.emplace();
  auto& playButton = field<Gtk::Button>(Dialog::kPlay);
  playButton.clicked();
  settle();
  ASSERT_TRUE(dialog->busy());
  EXPECT_EQ(accessibleName(playButton), Dialog::kFinding);
  EXPECT_TRUE(isShown(*dialog, Dialog::kFinding));
  auto& spinner = field<Gtk::Spinner>(Dialog::kBusy);
  EXPECT_TRUE(spinner.get_mapped());
  EXPECT_TRUE(spinner.property_active());
  for (const char* name :
       {Dialog::kAddress, Dialog::kPasteAddress, Dialog::kUser, Dialog::kUsePassword,
        Dialog::kUseKey, Dialog::kPassword, Dialog::kKey, Dialog::kPasteKey, Dialog::kPassphrase,
        Dialog::kSave, Dialog::kCancel}) {
    SCOPED_TRACE(name);
    auto found = findAll(*dialog, name);
    ASSERT_FALSE(found.empty());
    // Its caption is a label, which has nothing to disable.
    for (auto* widget : found) {
      if (!dynamic_cast<Gtk::Label*>(widget)) {
        EXPECT_FALSE(widget->is_sensitive());
      }
    }
  }
  EXPECT_FALSE(playButton.is_sensitive());
  EXPECT_TRUE(field<Gtk::Button>(Dialog::kShowPassword).is_sensitive());

  gate->complete();
  ASSERT_TRUE(closed());
  EXPECT_EQ(webAsked.size(), 1u);
}

TEST_F(WebAddressDialogTest, EscapeWhileMusicIsBeingFoundLeavesNothingToPlayLater) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "the window closed");
    open();
    type(Dialog::kAddress, "https://music.test/other/");
    gate.emplace();
    field<Gtk::Button>(Dialog::kPlay).clicked();
    settle();
    ASSERT_TRUE(dialog->busy());
    if (escape)
      sendKey(*dialog, GDK_KEY_Escape);
    else
      dialog->response(Gtk::RESPONSE_DELETE_EVENT);
    settle();
    EXPECT_EQ(shownDialog(), nullptr);
    gate->complete();
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(world.engine->nowPlaying.value(), nullptr) << "nothing starts playing later";
    EXPECT_TRUE(world.library->webSources().empty()) << "and nothing half added";
    EXPECT_EQ(enrichments, 0);
  }
}

}  // namespace
}  // namespace hv::test
