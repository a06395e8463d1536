// Writes PNG screenshots of the main screens, filled with fixture songs and covers, so a
// person can look at them: `./bench.sh screens`. Prints how many it wrote and where.
#include <gtkmm.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/ui/now_playing/now_playing_page.h"
#include "app/ui/now_playing/up_next_sheet.h"
#include "app/ui/shell/harmovia_app.h"
#include "tests/ui/ui_world.h"

namespace {

using hv::test::settle;
using hv::test::waitFor;

hv::Task<void> queue(hv::HarmoviaAudioHandler& engine, std::vector<hv::TrackRef> songs,
                     bool& done) {
  co_await engine.addToQueue(std::move(songs));
  done = true;
}

class Screens {
 public:
  explicit Screens(std::filesystem::path folder) : _folder(std::move(folder)) {
    std::filesystem::create_directories(_folder);
  }

  void resize(Gtk::Window& window, int width, int height) {
    window.resize(width, height);
    waitFor([&] {
      return window.get_allocated_width() == width && window.get_allocated_height() == height;
    });
    settle();
  }

  void take(Gtk::Window& window, const std::string& name) {
    // Long enough for the pages' 200 ms cross-fades to end.
    for (int frames = 0; frames < 3; ++frames) settle();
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
  Screens screens(std::filesystem::path(HV_BUILD_DIR) / "screens");

  hv::test::UiWorld world;
  Gtk::Window window;
  window.set_decorated(false);
  window.set_default_size(1280, 720);
  auto* app = Gtk::make_managed<hv::HarmoviaApp>(*world.services);
  window.add(*app);
  window.show();
  screens.resize(window, 1280, 720);
  screens.take(window, "1-empty-library");

  world.addFixtureSongs(48);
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
  waitFor([&] { return page.cover().showsPicture(); });
  screens.take(window, "3-now-playing-1280x720");

  screens.resize(window, 720, 1280);
  waitFor([&] { return page.cover().showsPicture(); });
  screens.take(window, "4-now-playing-portrait-720x1280");
  screens.resize(window, 1920, 1080);
  screens.take(window, "5-now-playing-1920x1080");
  screens.resize(window, 1280, 720);

  world.engine->holdMessage.set(std::string(hv::HarmoviaAudioHandler::kHoldMessage));
  app->messageBar().show("Couldn\u2019t play that: Web addresses can\u2019t be played yet.");
  screens.take(window, "6-holding-with-message");
  app->messageBar().dismiss();
  world.engine->holdMessage.set(std::nullopt);

  hv::SpawnHandle sheet = hv::spawn(hv::showUpNext(page, *world.services), "up next");
  settle();
  screens.take(window, "7-up-next-sheet");
  app->closeTopSheet();
  settle();

  app->shell()._select(2);
  screens.take(window, "8-albums-with-mini-player");

  std::printf("screens_written: %d\n", screens.written());
  std::fprintf(stderr, "Screenshots are in %s\n",
               (std::filesystem::path(HV_BUILD_DIR) / "screens").c_str());
  return 0;
}
