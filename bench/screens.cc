// Writes PNG screenshots of the main screens, filled with fixture songs and covers, so a
// person can look at them: `./bench.sh screens`. The fixture is wired as the program is, and
// every screen is taken once it has settled: animations are off, so each frame shows where
// they end, and covers are waited for. Besides 1280 × 720 and two larger windows, the screens
// of a car's head unit: 800 × 480, 1024 × 600 and 1280 × 480; last, the music servers with
// two paired computers and the pairing page, and a long title and the whole settings page
// at 800 × 480. Prints how many it wrote.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/ui/now_playing/now_playing_page.h"
#include "app/ui/now_playing/up_next_sheet.h"
#include "app/ui/search/search_page.h"
#include "app/ui/settings/add_server_page.h"
#include "app/ui/settings/music_servers_section.h"
#include "app/ui/settings/settings_row.h"
#include "app/ui/shell/harmovia_app.h"
#include "app/ui/widgets/buttons.h"
#include "tests/support/loop.h"
#include "tests/ui/ui_world.h"
#include "tests/ui_computer/computers_world.h"
#include "tests/ui_library/library_fixture.h"

namespace {

using hv::test::settle;
using hv::test::waitFor;

hv::Task<void> queue(hv::HarmoviaAudioHandler& engine, std::vector<hv::TrackRef> songs,
                     bool& done) {
  co_await engine.addToQueue(std::move(songs));
  done = true;
}

hv::Task<void> giveFixture(hv::Library& library, std::vector<hv::Track> songs, bool& done) {
  co_await library.addWebSource("fixture", std::move(songs));
  done = true;
}

// Whether every cover made under `root` is drawn with its picture.
bool coversShown(Gtk::Widget& root) {
  const auto covers = hv::test::allOf<hv::CoverArt>(root);
  return std::all_of(covers.begin(), covers.end(), [](hv::CoverArt* cover) {
    return !cover->get_mapped() || !cover->track() || cover->showsPicture();
  });
}

class Screens {
 public:
  explicit Screens(std::filesystem::path folder) : _folder(std::move(folder)) {
    std::filesystem::create_directories(_folder);
  }

  void resize(Gtk::Window& window, int width, int height) {
    window.resize(width, height);
    if (!waitFor([&] {
          return window.get_allocated_width() == width && window.get_allocated_height() == height;
        }))
      std::fprintf(stderr, "the window did not fit %dx%d\n", width, height);
    settle();
  }

  /// Takes the window once what is in it has settled and its covers are drawn.
  void take(Gtk::Window& window, const std::string& name) {
    settle();
    if (!waitFor([&] { return coversShown(window); }))
      std::fprintf(stderr, "%s: some covers were not drawn\n", name.c_str());
    settle();
    const int width = window.get_allocated_width(), height = window.get_allocated_height();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
    const auto path = _folder / (name + ".png");
    surface->write_to_png(path.string());
    std::fprintf(stderr, "wrote %s (%dx%d)\n", path.c_str(), width, height);
    ++_written;
  }

  int written() const { return _written; }

 private:
  std::filesystem::path _folder;
  int _written = 0;
};

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "No display.\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  // Every change shows at once where its animation would end.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  Screens screens(std::filesystem::path(HV_BUILD_DIR) / "screens");

  hv::test::UiWorld world;
  // Two paired computers, not yet checked, as after a start of the program.
  hv::test::ComputersWorld computers(*world.library);
  auto study = computers.computer("Study");
  auto lounge = computers.computer("Lounge");
  computers.pair(*study);
  computers.pair(*lounge);
  computers.restart();
  world.settings->musicServers = &computers.servers();
  // Every row the program's settings page has.
  world.settings->fadeWithinAlbum = &world.engine->fadeWithinAlbum;
  world.settings->levelling = &world.engine->levelling;
  Gtk::Window window;
  window.set_decorated(false);
  window.set_default_size(1280, 720);
  auto* app = Gtk::make_managed<hv::HarmoviaApp>(*world.services);
  window.add(*app);
  window.show();
  screens.resize(window, 1280, 720);
  screens.take(window, "1-empty-library");

  world.addFixtureSongs(48);
  // For the car's smallest screen below: a title far too long for one line.
  // The fixture is one source: its songs are given again with the long one.
  std::vector<hv::Track> withLongTitle;
  for (const auto& track : world.library->tracks()) withLongTitle.push_back(*track);
  withLongTitle.push_back(hv::test::song(
      "/m/long", "A Title Far Longer Than Any Car Screen Could Ever Show In One Line",
      "An Artist With A Rather Long Name", "Roads", 1, 2019));
  world.pictures.savedCovers[withLongTitle.back().albumKey()] =
      world.drawCover("cover-roads", "Roads", 7);
  bool added = false;
  hv::SpawnHandle adding = hv::spawn(giveFixture(*world.library, std::move(withLongTitle), added));
  waitFor([&] { return added; });
  screens.take(window, "2-nothing-playing");

  world.playLibrary();
  world.pictures.songDetails = hv::SongDetails{.releaseTitle = "Night Motorway (Deluxe)",
                                               .releaseDate = "2016-03-11",
                                               .tags = {"synthwave", "driving"}};
  world.engine->onlineInfo.set(hv::test::someOnlineInfo());
  const auto& songs = world.library->tracks();
  bool queued = false;
  hv::SpawnHandle queueing =
      hv::spawn(queue(*world.engine, {songs[20], songs[30], songs[40]}, queued));
  waitFor([&] { return queued; });
  auto& page = app->shell().nowPlayingPage();
  screens.take(window, "3-now-playing-1280x720");

  screens.resize(window, 720, 1280);
  screens.take(window, "4-now-playing-portrait-720x1280");
  screens.resize(window, 1920, 1080);
  screens.take(window, "5-now-playing-1920x1080");
  screens.resize(window, 1280, 720);

  // Held, and a web address opened meanwhile: the shell says what the web source says.
  world.engine->holdMessage.set(std::string(hv::HarmoviaAudioHandler::kHoldMessage));
  world.openedHandler({{"uri", "https://radio.example/stream"}});
  waitFor([&] { return !app->messageBar().message().empty(); });
  screens.take(window, "6-holding-with-message");
  app->messageBar().dismiss();
  world.engine->holdMessage.set(std::nullopt);

  hv::SpawnHandle sheet = hv::spawn(hv::showUpNext(page, *world.services), "up next");
  screens.take(window, "7-up-next-sheet");
  app->closeTopSheet();
  settle();

  app->shell().select(2);
  screens.take(window, "8-albums-with-mini-player");

  // A car's screens: now playing, a library page, search with results, and settings.
  auto& search = dynamic_cast<hv::SearchPage&>(app->shell().navigator(5).top());
  search.field().set_text("night");
  waitFor([&] { return search.query() == "night"; });
  for (const auto& [width, height] :
       {std::pair(800, 480), std::pair(1024, 600), std::pair(1280, 480)}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    screens.resize(window, width, height);
    for (const auto& [destination, name] : {std::pair(0, "now-playing"), std::pair(2, "albums"),
                                            std::pair(5, "search"), std::pair(6, "settings")}) {
      app->shell().select(destination);
      screens.take(window, "9-car-" + size + "-" + name);
    }
  }

  // A long title on the car's smallest screen: it wraps, and nothing under it is cut.
  hv::TrackRef longSong;
  for (const auto& track : world.library->tracks())
    if (track->album() == "Roads") longSong = track;
  hv::SpawnHandle playingLong = hv::spawn(world.engine->playTracks({longSong}), "play");
  waitFor([&] { return world.engine->nowPlaying.value() == longSong; });
  screens.resize(window, 800, 480);
  app->shell().select(0);
  screens.take(window, "12-car-800x480-now-playing-long-title");

  // The whole settings page on that screen, a page at a time with a fifth of each again at
  // the top of the next, so every row is seen whole in one of them.
  app->shell().select(6);
  settle();
  auto scrollers = hv::test::allOf<Gtk::ScrolledWindow>(app->shell().navigator(6).top());
  if (!scrollers.empty()) {
    auto adjustment = scrollers.front()->get_vadjustment();
    const double step = adjustment->get_page_size() * 0.8;
    for (int part = 1; part <= 12; ++part) {
      adjustment->set_value((part - 1) * step);
      screens.take(window, "13-car-800x480-settings-" + std::to_string(part));
      if (adjustment->get_value() + adjustment->get_page_size() >= adjustment->get_upper()) break;
    }
    adjustment->set_value(0);
  }

  // The music servers: Study answered a test, Lounge is connecting to fetch its song list.
  const auto paired = computers.servers().servers();
  hv::SpawnHandle answering = hv::spawn(study->answerPing(12'345), "answering a test");
  hv::test::runOnLoop(computers.servers().testConnection(paired.at(0)));
  screens.resize(window, 1280, 720);
  app->shell().select(6);
  settle();
  hv::SpawnHandle syncing =
      hv::spawn(computers.servers().syncLibrary(paired.at(1), true), "syncing Lounge");
  screens.take(window, "10-settings-music-servers");

  auto& settings = app->shell().navigator(6);
  for (auto* row : hv::test::allOf<hv::SettingsButtonRow>(settings))
    if (hv::accessibleName(*row) == hv::MusicServersSection::kAdd) row->clicked();
  settle();
  if (auto* pairing = dynamic_cast<hv::AddServerPage*>(&settings.top()))
    pairing->codeField().set_text("k3w9ht2b6rz");
  screens.take(window, "11-pairing-page-code-typed");
  settings.popToFirst();
  // The sync ends before the computers go.
  hv::test::runOnLoop(lounge->refuseOffer(hv::test::ComputersWorld::kBusy));
  waitFor([&] { return syncing.done(); });

  std::printf("screens_written: %d\n", screens.written());
  std::fprintf(stderr, "Screenshots are in %s\n",
               (std::filesystem::path(HV_BUILD_DIR) / "screens").c_str());
  return 0;
}
