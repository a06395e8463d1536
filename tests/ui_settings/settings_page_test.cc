// The settings page as a user drives it: on a real library over generated songs in a
// temporary folder, the real clipboard of the virtual display, and a scripted folder
// chooser in place of the dialog.
#include "app/ui/settings/settings_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <thread>

#include "app/async/completer.h"
#include "app/async/glib_scheduler.h"
#include "app/platform/desktop/desktop_clipboard.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/sources/web_source_exception.h"
#include "app/ui/widgets/buttons.h"
#include "tests/library/tag_bytes.h"
#include "tests/support/loop.h"
#include "tests/ui/ui_driver.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace tag_bytes;
using namespace std::chrono_literals;

// The four text frames are joined first and wrapped in a single tag, and the audio follows it, so
// a scan finds both the tags and something to play. Songs given the same artist, album or genre
// fall together in the page's summary counts.
Bytes taggedMp3(std::string_view title, std::string_view artist, std::string_view album,
                std::string_view genre) {
  const Bytes frames =
      id3Frame(3, "TIT2", latin1Body(title)) + id3Frame(3, "TPE1", latin1Body(artist)) +
      id3Frame(3, "TALB", latin1Body(album)) + id3Frame(3, "TCON", latin1Body(genre));
  return id3Tag(3, frames) + audioFrames(40);
}

// The real tag reader, except that it can hold the reading of files of one name until
// released, so that a scan stays running while the test looks.
class HoldingTagReader final : public platform::TagReader {
 public:
  std::optional<platform::FileTags> read(const fs::path& file, bool withPicture) const override {
    // Only the file name is compared, not its folder, so a held.mp3 anywhere in the library is
    // held while every other file goes straight to the real reader.
    if (file.filename() == heldName) {
      // The wait blocks the calling thread and gives up after 10000 sleeps of at least one
      // millisecond, so a test that never releases the file ends late instead of hanging.
      for (int waited = 0; held && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return _reader.read(file, withPicture);
  }
  std::string heldName = "held.mp3";
  // Atomic because the test clears it on its own thread while read() is still polling it on
  // another.
  mutable std::atomic<bool> held = false;

 private:
  platform::TagLibTagReader _reader;
};

// Answers the folder chooser with the test's picks, in order; none once they run out.
class ScriptedChooser final : public platform::DirectoryChooser {
 public:
  // The title is recorded before the answers are looked at, so even a request that gets no answer
  // is counted. An answer may itself be empty, which stands for a cancelled dialog. Used answers
  // are removed, so a test can tell from an empty queue that the chooser was really opened.
  Task<std::optional<std::string>> chooseDirectory(std::string title) override {
    titles.push_back(std::move(title));
    std::optional<std::string> answer;
    if (!answers.empty()) {
      // Moved out before pop_front(), which destroys the element.
      answer = std::move(answers.front());
      answers.pop_front();
    }
    co_return answer;
  }
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> titles;
};

// The widgets named `name` that are on screen.
std::vector<Gtk::Widget*> named(Gtk::Widget& root, const std::string& name) {
  auto found = test::findAll(root, name);
  // The search also returns widgets that exist but are hidden, such as the spinner after a scan. A
  // widget counts as mapped only if its ancestors are mapped too, so hiding the page empties every
  // result.
  std::erase_if(found, [](Gtk::Widget* widget) { return !widget->get_mapped(); });
  return found;
}

// The one control of type W named `name` on screen under `root`.
template <class W>
W& control(Gtk::Widget& root, const std::string& name) {
  // One name can belong to widgets of different types: kFadeWithinAlbum finds both a label and a
  // switch. The cast to W picks the one meant, and two matches of the same type are a failure, not
  // a choice of the first.
  std::vector<W*> matching;
  for (auto* widget : named(root, name))
    if (auto* typed = dynamic_cast<W*>(widget)) matching.push_back(typed);
  if (matching.size() != 1) {
    // A function that returns a reference can't use ASSERT or return nothing, so it records the
    // failure and then throws, which ends the test body before a missing control is used.
    ADD_FAILURE() << matching.size() << " controls named \"" << name << "\" on screen";
    throw std::runtime_error("no single control named " + name);
  }
  return *matching.front();
}

// Whether a label showing exactly `text` is on screen under `root`.
bool shows(Gtk::Widget& root, const std::string& text) {
  // The label's whole text must match, so "2 songs" is not satisfied by a label reading "12
  // songs".
  for (auto* widget : named(root, text))
    if (auto* shown = dynamic_cast<Gtk::Label*>(widget); shown && shown->get_text() == text)
      return true;
  return false;
}

// Lets the loop handle what is pending: events, layout, queued refreshes.
void settle() {
  // Never blocks, and stops after 1000 rounds in case some source is always ready. It does not
  // wait for work on other threads, such as a scan; tests use iterateUntil for that.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
}

fs::path makeHome() {
  // A writable array, because mkdtemp replaces the X's in place. The returned path copies the
  // characters before the array goes out of scope.
  char pattern[] = "/tmp/harmovia-settings-XXXXXX";
  return mkdtemp(pattern);
}

class SettingsPageTest : public ::testing::Test {
 protected:
  // The order matters. The page goes first, while the members it refers to still exist; then a
  // held reader is released, since the scan could not end otherwise; only when no scan is running
  // is the folder deleted. This also runs after a failed ASSERT, when a test may have left the
  // reader holding.
  void TearDown() override {
    window.reset();
    settle();
    reader.held = false;
    test::iterateUntil([&] { return !library.scanning(); });
    fs::remove_all(home);
  }

  void write(const std::string& relative, const Bytes& bytes) {
    fs::create_directories((home / relative).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before a following scan reads it.
    std::ofstream(home / relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string folder(const std::string& name) const { return (home / name).string(); }

  /// Lists `folders` and scans them before the page is shown.
  void scanned(std::vector<std::string> folders) {
    // Goes to the library directly and not through storeFolders(), so storedFolders holds only
    // what the page itself stored.
    library.setDesktopFolders(std::move(folders));
    test::runOnLoop(library.scan());
  }

  void showPage() {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(900, 1600);
    page = static_cast<SettingsPage*>(makeSettingsPage(services));
    window->add(*page);
    window->show();
    // Mapping happens through the loop, and named() skips unmapped widgets, so any lookup made
    // before this would find nothing.
    ASSERT_TRUE(test::iterateUntil([&] { return page->get_mapped(); }));
    settle();
  }

  void tap(const std::string& name) {
    // Emits the button's signal directly, without pointer events. The work it starts then runs in
    // settle() as far as it can without waiting for another thread.
    control<Gtk::Button>(*page, name).clicked();
    settle();
  }

  // What the core's setters do with the library, recorded.
  Task<void> storeFolders(std::vector<std::string> folders) {
    // Copied here because the next line moves the list away.
    storedFolders.push_back(folders);
    library.setDesktopFolders(std::move(folders));
    // The scan is part of the task, so the page's call to the setter ends only when the new
    // folders have been read.
    co_await library.scan();
  }
  Task<void> storeCrossfade(int seconds) {
    // Setting the value also notifies the page of its own change. If the page answered that by
    // storing again, storedCrossfade would show it.
    crossfade.set(seconds);
    storedCrossfade.push_back(seconds);
    co_return;
  }
  Task<void> storeFadeWithinAlbum(bool on) {
    fadeWithinAlbum.set(on);
    storedFadeWithinAlbum.push_back(on);
    co_return;
  }
  Task<void> storeLevelling(platform::Levelling value) {
    levelling.set(value);
    storedLevelling.push_back(value);
    co_return;
  }
  Task<void> storeOnline(bool on) {
    online = on;
    storedOnline.push_back(on);
    co_return;
  }
  Task<bool> mayRead() {
    ++readingAsked;
    co_return true;
  }
  // The address is taken by value, so it outlives the suspension below. The call is recorded
  // before any waiting, which lets a test count requests that are still unanswered. A failure is
  // thrown only after the wait.
  Task<std::vector<Track>> resolveSource(std::string address) {
    resolvedAddresses.push_back(address);
    if (resolveHeld) {
      // Awaits a copy, so the coroutine does not depend on the optional staying set. Completing
      // the member has to wake this copy.
      Completer<void> held = *resolveHeld;
      co_await held;
    }
    if (resolveFailure) throw WebSourceException(*resolveFailure, true);
    co_return webSongs(address, resolvedCount);
  }
  static std::vector<Track> webSongs(const std::string& source, int count) {
    std::vector<Track> songs;
    for (int index = 1; index <= count; ++index) {
      Track::Fields fields;
      fields.path = source + "/" + std::to_string(index) + ".mp3";
      fields.title = "Song " + std::to_string(index);
      fields.artist = "Unknown Artist";
      fields.album = source;
      fields.genre = "Unknown Genre";
      fields.source = source;
      songs.emplace_back(std::move(fields));
    }
    return songs;
  }
  void addWebSource(const std::string& source, int count) {
    test::runOnLoop(library.addWebSource(source, webSongs(source, count)));
  }

  Task<void> clearCovers() {
    // Counted before the wait, so a clearing that is still held already shows as started.
    ++coverClears;
    if (coversClearing) {
      Completer<void> clearing = *coversClearing;
      co_await clearing;
    }
  }

  // Members are built in this order and destroyed in reverse, so the order is binding: the
  // scheduler and its scope outlive everything that may use them, home and reader exist before the
  // library that is built from them, and services comes after all it refers to.
  GLibScheduler loop;
  SchedulerScope scope{loop};
  fs::path home = makeHome();
  HoldingTagReader reader;
  // The library's own file lies under "support", outside the folders "A" and "B" that the tests
  // scan.
  Library library{reader, home / "support" / "library.json"};
  Observable<int> crossfade{6};
  bool prefetchNext = true;
  bool online = true;
  Observable<bool> fadeWithinAlbum{false};
  std::vector<bool> storedFadeWithinAlbum;
  Observable<platform::Levelling> levelling{platform::Levelling::song};
  std::vector<platform::Levelling> storedLevelling;
  ScriptedChooser chooser;
  platform::DesktopClipboard clipboard;

  std::vector<std::vector<std::string>> storedFolders;
  std::vector<int> storedCrossfade;
  std::vector<bool> storedOnline;
  int readingAsked = 0;
  int coverClears = 0;
  // While empty, clearCovers() ends at once; a test fills it to keep a clearing unfinished.
  std::optional<Completer<void>> coversClearing;
  std::vector<std::pair<std::string, Duration>> messages;
  std::string log = "09:05:03 Playing One\n09:05:07 Paused";
  // Takes a pair such as (3, 10), shown as "3 of 10", or nullopt when nothing is being read, which
  // is also how it starts.
  Observable<EnrichProgress> enrichProgress;
  int enrichments = 0;
  std::vector<std::string> resolvedAddresses;
  std::optional<std::string> resolveFailure;
  std::optional<Completer<void>> resolveHeld;
  int resolvedCount = 0;
  std::vector<Gtk::Widget*> dialogsFrom;

  // Designated initialisers have to follow the order in which SettingsServices declares its
  // fields. The lambdas capture the fixture, so they are valid only as long as it lives.
  // clearDownloadedSongs is left empty, yet a test taps kClearSongs and expects its message, so
  // the page has to cope with an empty one.
  SettingsServices services{
      .library = library,
      .crossfadeSeconds = crossfade,
      .prefetchNext = prefetchNext,
      .onlineLookup = online,
      .directoryChooser = chooser,
      .clipboard = clipboard,
      .setCrossfadeSeconds = [this](int seconds) { return storeCrossfade(seconds); },
      .setPrefetchNext = {},
      .setFadeWithinAlbum = [this](bool on) { return storeFadeWithinAlbum(on); },
      .setLevelling = [this](platform::Levelling value) { return storeLevelling(value); },
      .setOnlineLookup = [this](bool on) { return storeOnline(on); },
      .setDesktopFolders =
          [this](std::vector<std::string> folders) { return storeFolders(std::move(folders)); },
      .canReadMusic = [this] { return mayRead(); },
      .clearDownloadedSongs = {},
      .clearDownloadedCovers = [this] { return clearCovers(); },
      .playLogText = [this] { return log; },
      .showMessage = [this](
                         std::string text,
                         Duration shownFor) { messages.emplace_back(std::move(text), shownFor); },
      .resolveSource = [this](std::string address) { return resolveSource(std::move(address)); },
      .enrichProgress = &enrichProgress,
      .startEnrichment = [this] { ++enrichments; },
      .showWebAddressDialog = [this](Gtk::Widget& from) { dialogsFrom.push_back(&from); },
      .fadeWithinAlbum = &fadeWithinAlbum,
      .levelling = &levelling,
  };
  // Declared after services, so even without TearDown() the window would be destroyed before
  // anything its page refers to.
  std::unique_ptr<Gtk::Window> window;
  SettingsPage* page = nullptr;
};

TEST_F(SettingsPageTest, TheCrossfadeSliderNamesTheLengthStoresItAndFollowsOtherScreens) {
  showPage();
  EXPECT_TRUE(shows(*page, "Crossfade: 6 seconds"));
  EXPECT_TRUE(shows(*page, "6s"));
  auto& slider = control<Gtk::Scale>(*page, SettingsPage::kCrossfade);

  struct Case {
    double slid;
    int stored;
    const char* title;
    const char* label;
  };
  // The slider can stand between whole seconds, but only whole ones are stored: 3.4 becomes 3.
  // Zero is worded as off, not as "0 seconds".
  for (const Case& each :
       {Case{0, 0, "Crossfade: off", "Off"}, Case{7, 7, "Crossfade: 7 seconds", "7s"},
        Case{3.4, 3, "Crossfade: 3 seconds", "3s"}, Case{12, 12, "Crossfade: 12 seconds", "12s"}}) {
    SCOPED_TRACE(each.title);
    slider.set_value(each.slid);
    settle();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was stored.
    ASSERT_FALSE(storedCrossfade.empty());
    EXPECT_EQ(storedCrossfade.back(), each.stored);
    EXPECT_EQ(crossfade.value(), each.stored);
    EXPECT_TRUE(shows(*page, each.title));
    EXPECT_TRUE(shows(*page, each.label));
  }

  // The now-playing screen changes the length: the row follows without storing again.
  const auto stores = storedCrossfade.size();
  // Bypasses storeCrossfade(), as another screen would. The page moves its slider to 9 in answer,
  // and that move must not be taken for a user's, or the number of stores would grow.
  crossfade.set(9);
  settle();
  EXPECT_TRUE(shows(*page, "Crossfade: 9 seconds"));
  EXPECT_TRUE(shows(*page, "9s"));
  EXPECT_EQ(slider.get_value(), 9);
  EXPECT_EQ(storedCrossfade.size(), stores);
}

TEST_F(SettingsPageTest, FadingBetweenSongsOfOneAlbumIsASwitchOffByDefaultAndStored) {
  showPage();
  EXPECT_TRUE(shows(*page, SettingsPage::kFadeWithinAlbum));
  auto& toggle = control<Gtk::Switch>(*page, SettingsPage::kFadeWithinAlbum);
  EXPECT_FALSE(toggle.get_active());
  toggle.set_active(true);
  settle();
  // Comparing the whole list also checks that one switch stores exactly once.
  EXPECT_EQ(storedFadeWithinAlbum, std::vector<bool>{true});
  EXPECT_TRUE(fadeWithinAlbum.value());
}

TEST_F(SettingsPageTest, VolumeLevellingOffersOffSongAndAlbumAndStoresTheChoice) {
  showPage();
  EXPECT_TRUE(shows(*page, SettingsPage::kLevelling));
  auto& choice = control<Gtk::ComboBoxText>(*page, SettingsPage::kLevelling);
  EXPECT_EQ(choice.get_active_text(), "Song");
  // The ids are strings the page gives its entries: "2" has to lead to Levelling::album and "0" to
  // Levelling::off.
  choice.set_active_id("2");
  settle();
  EXPECT_EQ(storedLevelling, std::vector<platform::Levelling>{platform::Levelling::album});
  choice.set_active_id("0");
  settle();
  EXPECT_EQ(levelling.value(), platform::Levelling::off);
}

TEST_F(SettingsPageTest, AFolderAlreadyListedIsNotAddedAgainAndANewOneIsAddedAndScanned) {
  write("A/Album/one.mp3", taggedMp3("One", "X", "Album", "Pop"));
  write("B/Other/two.mp3", taggedMp3("Two", "Y", "Other", "Jazz"));
  const std::string listed = folder("A");
  std::string backslashed = listed;
  // The same folder spelt the other way, /tmp/x/A as \tmp\x\A, which the page has to recognise as
  // already listed.
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  scanned({listed});
  showPage();
  EXPECT_TRUE(shows(*page, "1 song"));
  const int revision = library.revision();

  // Four picks that must change nothing: the listed folder with backslashes, the same folder as it
  // is, a cancelled dialog and an empty path.
  for (const std::optional<std::string>& picked :
       {std::optional<std::string>(backslashed), std::optional<std::string>(listed),
        std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(picked.value_or("(cancelled)"));
    chooser.answers = {picked};
    tap(SettingsPage::kAddFolder);
    // Without this the checks below would also pass if the button did nothing at all.
    EXPECT_TRUE(chooser.answers.empty()) << "the chooser was not opened";
    EXPECT_TRUE(storedFolders.empty());
    EXPECT_FALSE(library.scanning());
    EXPECT_EQ(library.revision(), revision) << "the library was scanned again";
    EXPECT_EQ(library.desktopFolders(), std::vector<std::string>{listed});
    EXPECT_EQ(named(*page, SettingsPage::kRemoveFolder).size(), 1u);
  }
  EXPECT_EQ(chooser.titles.front(), SettingsPage::kChooseFolder);

  // A new folder, picked with backslashes, joins the end of the list and is scanned.
  std::string other = folder("B");
  std::replace(other.begin(), other.end(), '/', '\\');
  chooser.answers = {other};
  tap(SettingsPage::kAddFolder);
  // scanning() alone could be false before the scan has begun; the new count shows that it has
  // also finished.
  ASSERT_TRUE(test::iterateUntil([&] { return !library.scanning() && shows(*page, "2 songs"); }));
  // Stored once, with forward slashes although it was picked with backslashes.
  EXPECT_EQ(storedFolders, (std::vector<std::vector<std::string>>{{listed, folder("B")}}));
  EXPECT_TRUE(shows(*page, "2 artists, 2 albums, 2 genres"));
  EXPECT_TRUE(shows(*page, folder("B")));
  EXPECT_EQ(named(*page, SettingsPage::kRemoveFolder).size(), 2u);
}

TEST_F(SettingsPageTest, RemovingAFolderRescansAndTheSummaryDrops) {
  write("A/Album/one.mp3", taggedMp3("One", "X", "Album", "Pop"));
  write("A/Album/two.mp3", taggedMp3("Two", "X", "Album", "Pop"));
  write("B/Other/three.mp3", taggedMp3("Three", "Y", "Other", "Jazz"));
  scanned({folder("A"), folder("B")});
  showPage();
  EXPECT_TRUE(shows(*page, "3 songs"));
  EXPECT_TRUE(shows(*page, "2 artists, 2 albums, 2 genres"));

  auto rows = named(*page, folder("B"));
  ASSERT_FALSE(rows.empty());
  // Both folder rows have a remove button, so the search starts from this folder's row; from the
  // page it would find two and fail.
  control<Gtk::Button>(*rows.front(), SettingsPage::kRemoveFolder).clicked();
  ASSERT_TRUE(test::iterateUntil([&] { return !library.scanning() && shows(*page, "2 songs"); }));
  EXPECT_EQ(storedFolders, (std::vector<std::vector<std::string>>{{folder("A")}}));
  // The two songs left share artist, album and genre, so each count is 1 and takes the singular.
  EXPECT_TRUE(shows(*page, "1 artist, 1 album, 1 genre"));
  EXPECT_TRUE(named(*page, folder("B")).empty());
  EXPECT_FALSE(named(*page, folder("A")).empty());
}

TEST_F(SettingsPageTest, WhileAScanRunsTheRescanRowShowsTheCountAndIgnoresTaps) {
  write("A/Album/one.mp3", taggedMp3("One", "X", "Album", "Pop"));
  write("A/Album/two.mp3", taggedMp3("Two", "X", "Album", "Pop"));
  scanned({folder("A")});
  // The two songs read before are kept; the new one is held while it is read.
  write("A/Album/held.mp3", taggedMp3("Three", "X", "Album", "Pop"));
  // Set before the scan starts, or the reader could pass held.mp3 before the test looks. The first
  // scan ran without it, so two songs are already known.
  reader.held = true;
  showPage();
  // Spawned and not run to its end, because the scan can't finish until the reader is released
  // below.
  SpawnHandle scanning = spawn(library.scan());
  ASSERT_TRUE(test::iterateUntil([&] { return shows(*page, "Reading 2 of 3\u2026"); }));
  // findAll() also counts hidden widgets, so this proves there is one spinner in all. The
  // reference is used again after the scan, when the spinner is hidden and control() would no
  // longer find it.
  const auto spinners = test::findAll(*page, SettingsPage::kScanning);
  ASSERT_EQ(spinners.size(), 1u);
  auto& spinner = dynamic_cast<Gtk::Spinner&>(*spinners.front());
  EXPECT_TRUE(spinner.get_mapped());
  EXPECT_TRUE(spinner.property_active());

  tap(SettingsPage::kRescan);
  tap(SettingsPage::kRescan);
  EXPECT_EQ(readingAsked, 0) << "a tap during the scan did something";

  reader.held = false;
  ASSERT_TRUE(test::iterateUntil([&] { return !library.scanning() && shows(*page, "3 songs"); }));
  settle();
  EXPECT_FALSE(shows(*page, "Reading 2 of 3\u2026"));
  EXPECT_FALSE(spinner.get_mapped());

  // Once it has ended, a tap asks whether music may be read, then scans.
  const int revision = library.revision();
  tap(SettingsPage::kRescan);
  EXPECT_EQ(readingAsked, 1);
  ASSERT_TRUE(
      test::iterateUntil([&] { return !library.scanning() && library.revision() > revision; }));
}

TEST_F(SettingsPageTest, CopyPlaybackLogPutsTheLogOnTheClipboard) {
  showPage();
  // Puts other text there first, so finding the log afterwards proves that the tap replaced it.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
  tap(SettingsPage::kCopyLog);
  // Runs the main loop until the text arrives. It returns null when there is no text, and
  // otherwise a new string that the caller has to release with g_free.
  gchar* pasted = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(std::string(pasted), log);
  g_free(pasted);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, SettingsPage::kLogCopied);
  EXPECT_EQ(messages[0].second, 4s);
}

TEST_F(SettingsPageTest, ClearingAndSwitchingSayWhatWasDoneOnlyWhileThePageIsShown) {
  showPage();
  tap(SettingsPage::kClearSongs);
  tap(SettingsPage::kClearCovers);
  EXPECT_EQ(coverClears, 1);
  using Said = std::pair<std::string, Duration>;
  EXPECT_EQ(messages, (std::vector<Said>{{SettingsPage::kSongsCleared, 4s},
                                         {SettingsPage::kCoversCleared, 4s}}));

  auto& lookupOnline = control<Gtk::Switch>(*page, SettingsPage::kOnline);
  EXPECT_TRUE(lookupOnline.get_active());
  lookupOnline.set_active(false);
  settle();
  EXPECT_EQ(storedOnline, std::vector<bool>{false});
  EXPECT_FALSE(online);
  EXPECT_FALSE(lookupOnline.get_active());

  // A clearing that ends after the page was put away says nothing.
  messages.clear();
  // From here on a clearing waits until it is completed. The tap starts it, the page is hidden
  // while it is pending, and only then does it end; the count of 2 shows that it did start.
  coversClearing.emplace();
  tap(SettingsPage::kClearCovers);
  page->hide();
  coversClearing->complete();
  settle();
  EXPECT_EQ(coverClears, 2);
  EXPECT_TRUE(messages.empty());
}

TEST_F(SettingsPageTest, WebMusicListsStoredAddressesButNotComputersAndFollowsTheReading) {
  showPage();
  EXPECT_TRUE(shows(*page, WebMusicSection::kTitle));
  EXPECT_TRUE(named(*page, WebMusicSection::kCheck).empty());
  EXPECT_FALSE(shows(*page, WebMusicSection::kEnriching));
  tap(WebMusicSection::kAdd);
  ASSERT_EQ(dialogsFrom.size(), 1u);
  // The dialog is asked for with a widget inside the page, not the page itself.
  EXPECT_TRUE(dialogsFrom.front()->is_ancestor(*page));

  enrichProgress.set(std::pair(3, 10));
  settle();
  EXPECT_TRUE(shows(*page, WebMusicSection::kEnriching));
  EXPECT_TRUE(shows(*page, "3 of 10"));
  EXPECT_TRUE(control<Gtk::Spinner>(*page, WebMusicSection::kEnriching).property_active());
  enrichProgress.set(std::pair(4, 10));
  settle();
  EXPECT_TRUE(shows(*page, "4 of 10"));
  enrichProgress.set(std::nullopt);
  settle();
  EXPECT_FALSE(shows(*page, WebMusicSection::kEnriching));

  // The page follows the library without being rebuilt; a computer's songs are not listed.
  addWebSource("https://music.test/folder", 2);
  addWebSource("hvlk://computer-1", 1);
  addWebSource("sftp://pi@nas/~/Music", 3);
  settle();
  // Three sources were added, but the computer's gets no row and so no check button.
  EXPECT_EQ(named(*page, WebMusicSection::kCheck).size(), 2u);
  EXPECT_TRUE(named(*page, "hvlk://computer-1").empty());
  EXPECT_TRUE(shows(control<SettingsRow>(*page, "https://music.test/folder"), "2 songs"));
  EXPECT_TRUE(shows(control<SettingsRow>(*page, "sftp://pi@nas/~/Music"), "3 songs"));
  // 2 + 1 + 3: the computer's song is left out of the list of addresses but still counts in the
  // library's total.
  EXPECT_TRUE(shows(*named(*page, SettingsPage::kSummary).front(), "6 songs"));
}

TEST_F(SettingsPageTest, RemovingAWebSourceDropsItsSongsAndItsRowAtOnce) {
  addWebSource("https://music.test/one", 2);
  addWebSource("https://music.test/two", 3);
  showPage();
  // Looks the summary up on each call, so the test never holds a widget that the page may have
  // replaced in the meantime.
  auto summary = [&]() -> Gtk::Widget& { return *named(*page, SettingsPage::kSummary).front(); };
  EXPECT_TRUE(shows(summary(), "5 songs"));
  auto& row = control<SettingsRow>(*page, "https://music.test/one");
  control<Gtk::Button>(row, WebMusicSection::kRemove).clicked();
  // The row disappears through the loop, not within the click. From here on the reference to it
  // must not be used.
  ASSERT_TRUE(test::iterateUntil([&] { return named(*page, "https://music.test/one").empty(); }));
  settle();
  EXPECT_TRUE(shows(summary(), "3 songs"));
  EXPECT_EQ(library.webSources(), std::vector<std::string>{"https://music.test/two"});
  EXPECT_EQ(library.tracks().size(), 3u);
  EXPECT_EQ(named(*page, WebMusicSection::kRemove).size(), 1u);
  EXPECT_TRUE(messages.empty());
}

TEST_F(SettingsPageTest, CheckingForNewSongsReplacesThemOrSaysWhyNot) {
  const std::string address = "https://radio.test/list";
  addWebSource(address, 2);
  showPage();
  // Waits for a message to exist, so messages has to be empty before each call; an old one would
  // end the wait before the check had answered.
  auto check = [&] {
    control<Gtk::Button>(control<SettingsRow>(*page, address), WebMusicSection::kCheck).clicked();
    ASSERT_TRUE(test::iterateUntil([&] { return !messages.empty(); }));
    settle();
  };

  resolveFailure = "Couldn\u2019t connect to radio.test (Connection refused).";
  check();
  // The failure's text reaches the user unchanged, the two old songs stay and no enrichment is
  // started.
  EXPECT_EQ(messages.back().first, *resolveFailure);
  EXPECT_EQ(library.webTrackCount(address), 2u);
  EXPECT_EQ(enrichments, 0);

  resolveFailure.reset();
  resolvedCount = 3;
  messages.clear();
  check();
  EXPECT_EQ(messages.back(), std::pair(WebMusicSection::songsFound(3), Duration(4s)));
  // The answer replaces the old songs and is not added to them: 3, not 2 + 3.
  EXPECT_EQ(library.webTrackCount(address), 3u);
  EXPECT_TRUE(shows(control<SettingsRow>(*page, address), "3 songs"));
  EXPECT_EQ(enrichments, 1);

  // An empty answer would lose the songs: they stay.
  resolvedCount = 0;
  messages.clear();
  check();
  EXPECT_EQ(messages.back().first, WebMusicSection::kNothingFound);
  EXPECT_EQ(library.webTrackCount(address), 3u);
  // Failed, full or empty, each of the three checks asked for the address exactly once.
  EXPECT_EQ(resolvedAddresses, std::vector<std::string>(3, address));

  // A second tap waits for the first check; a source removed meanwhile stays removed.
  resolvedCount = 4;
  resolveHeld.emplace();
  auto& row = control<SettingsRow>(*page, address);
  // Clicked directly, since check() would wait for a message that can't come while the answer is
  // held.
  control<Gtk::Button>(row, WebMusicSection::kCheck).clicked();
  control<Gtk::Button>(row, WebMusicSection::kCheck).clicked();
  settle();
  // Three requests from before and one now: the second click started none.
  EXPECT_EQ(resolvedAddresses.size(), 4u);
  control<Gtk::Button>(row, WebMusicSection::kRemove).clicked();
  ASSERT_TRUE(test::iterateUntil([&] { return library.webSources().empty(); }));
  messages.clear();
  // The held request now answers with four songs for a source that is gone. They must not bring it
  // back, and the page must not announce them.
  resolveHeld->complete();
  settle();
  EXPECT_TRUE(library.webSources().empty());
  EXPECT_TRUE(library.tracks().empty());
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace hv
