// How fast the long library pages open: the songs page with 100,000 songs and the albums
// grid with 10,000 albums, from making the page to its first drawn frame, one screen of
// scrolling through the songs, and the "Up next" sheet with all 100,000 songs queued. `./bench.sh
// ui`; `bench_ui --runs N` sets the median's count, `--screens DIR` writes PNGs of the two pages
// there.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/library/album_card.h"
#include "app/ui/library/albums_page.h"
#include "app/ui/library/lazy_grid.h"
#include "app/ui/library/songs_page.h"
#include "app/ui/library/track_list_view.h"
#include "app/ui/now_playing/up_next_sheet.h"
#include "app/ui/theme.h"
#include "app/ui/widgets/cover_art.h"
#include "app/ui/widgets/overlay_host.h"
#include "bench/metric.h"
#include "tests/ui/ui_world.h"

namespace {

using Millis = std::chrono::duration<double, std::milli>;
using hv::test::settle;
using hv::test::waitFor;

constexpr int kSongs = 100'000;
constexpr int kSongsPerAlbum = 10;
constexpr int kCoverFiles = 16;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the loop until `widget` has been drawn once.
void untilDrawn(Gtk::Widget& widget) {
  bool drawn = false;
  auto connection = widget.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  waitFor([&] { return drawn; }, std::chrono::seconds(30));
  connection.disconnect();
}

void writePng(Gtk::Window& window, const std::string& path) {
  settle();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width(),
                                             window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->write_to_png(path);
  std::fprintf(stderr, "wrote %s\n", path.c_str());
}

struct Opened {
  double openMs;
  double coversMs;
};

// Makes a page with `make`, shows it in a fresh window and times it to its first frame,
// then to the covers in view being drawn.
template <class Page, class Covered>
Opened openOnce(hv::test::UiWorld& world, Covered coversShown) {
  Gtk::Window window;
  window.set_decorated(false);
  window.set_default_size(1280, 720);
  settle();
  const auto start = std::chrono::steady_clock::now();
  auto* host = Gtk::make_managed<hv::OverlayHost>();
  host->get_style_context()->add_class("harmovia");
  auto* page = Gtk::make_managed<Page>(*world.services);
  host->add(*page);
  host->show_all();
  window.add(*host);
  window.show();
  untilDrawn(*page);
  const double openMs = Millis(std::chrono::steady_clock::now() - start).count();
  waitFor([&] { return coversShown(*page); }, std::chrono::seconds(30));
  const double coversMs = Millis(std::chrono::steady_clock::now() - start).count();
  window.remove();
  delete host;
  settle();
  return {openMs, coversMs};
}

hv::Task<void> queueAll(hv::HarmoviaAudioHandler& engine, std::vector<hv::TrackRef> songs,
                        bool& done) {
  co_await engine.addToQueue(std::move(songs));
  done = true;
}

// Opens the "Up next" sheet over a page and times it to its first drawn frame.
double openUpNextOnce(hv::test::UiWorld& world) {
  Gtk::Window window;
  window.set_decorated(false);
  window.set_default_size(1280, 720);
  auto* host = Gtk::make_managed<hv::OverlayHost>();
  host->get_style_context()->add_class("harmovia");
  auto* page = Gtk::make_managed<Gtk::Box>();
  host->add(*page);
  host->show_all();
  window.add(*host);
  window.show();
  untilDrawn(*page);
  settle();
  const auto start = std::chrono::steady_clock::now();
  hv::SpawnHandle sheet = hv::spawn(hv::showUpNext(*page, *world.services), "up next");
  if (!host->topSheet()) return 0;
  untilDrawn(*host->topSheet());
  const double openMs = Millis(std::chrono::steady_clock::now() - start).count();
  host->closeTopSheet();
  settle();
  window.remove();
  delete host;
  settle();
  return openMs;
}

template <class Page>
bool allCoversShown(Page& page) {
  auto items = page.grid().madeItems();
  if (items.empty()) return false;
  return std::all_of(items.begin(), items.end(), [](const auto& item) {
    return dynamic_cast<hv::AlbumCard&>(*item.second).cover().showsPicture();
  });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string screens;  // a folder for PNGs of the pages measured, when given
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--screens") == 0) screens = argv[i + 1];
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "No display.\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  hv::installTheme(Gdk::Screen::get_default());

  hv::test::UiWorld world;
  std::vector<std::string> covers;
  for (int i = 0; i < kCoverFiles; ++i)
    covers.push_back(world.drawCover("bench-cover-" + std::to_string(i), "Album", i));
  std::vector<hv::Track> songs;
  songs.reserve(kSongs);
  for (int index = 0; index < kSongs; ++index) {
    const int album = index / kSongsPerAlbum;
    hv::Track::Fields fields;
    fields.path = "/music/Artist " + std::to_string(album % 2000) + "/Album " +
                  std::to_string(album) + "/" + std::to_string(index) + ".mp3";
    fields.title = "Song " + std::to_string(index * 7919 % kSongs);
    fields.artist = "Artist " + std::to_string(album % 2000);
    fields.album = "Album " + std::to_string(album);
    fields.genre = "Genre " + std::to_string(album % 40);
    fields.trackNumber = index % kSongsPerAlbum + 1;
    fields.durationMs = 180'000 + index % 120'000;
    fields.tagged = true;
    fields.source = "fixture";
    hv::Track song(std::move(fields));
    world.pictures.savedCovers[song.albumKey()] = covers[album % kCoverFiles];
    songs.push_back(std::move(song));
  }
  world.addSongs(std::move(songs));
  std::fprintf(stderr, "library: %zu songs, %zu albums\n", world.library->tracks().size(),
               world.library->index()->albums().size());

  std::vector<double> songsOpen, albumsOpen, scrollFrames;
  double firstCovers = 0;
  for (int run = 0; run < runs + 1; ++run) {
    const Opened songsPage = openOnce<hv::SongsPage>(world, [](hv::SongsPage&) { return true; });
    const Opened albumsPage = openOnce<hv::AlbumsPage>(world, allCoversShown<hv::AlbumsPage>);
    // The first opening decodes the covers; later ones find them decoded already.
    if (run == 0) firstCovers = albumsPage.coversMs;
    if (run == 0) continue;  // warm-up: icon theme, fonts, style
    songsOpen.push_back(songsPage.openMs);
    albumsOpen.push_back(albumsPage.openMs);
  }

  // Scrolling: one screen further down the songs, to the next drawn frame.
  {
    Gtk::Window window;
    window.set_decorated(false);
    window.set_default_size(1280, 720);
    auto* page = Gtk::make_managed<hv::SongsPage>(*world.services);
    window.add(*page);
    window.get_style_context()->add_class("harmovia");
    window.show_all();
    untilDrawn(*page);
    settle();
    if (!screens.empty()) writePng(window, screens + "/songs-page.png");
    auto adjustment = page->list().get_vadjustment();
    for (int step = 0; step < 20 * runs; ++step) {
      const auto start = std::chrono::steady_clock::now();
      adjustment->set_value(adjustment->get_value() + adjustment->get_page_size());
      untilDrawn(*page);
      scrollFrames.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (!screens.empty()) {
    Gtk::Window window;
    window.set_decorated(false);
    window.set_default_size(1280, 720);
    auto* page = Gtk::make_managed<hv::AlbumsPage>(*world.services);
    window.add(*page);
    window.get_style_context()->add_class("harmovia");
    window.show_all();
    untilDrawn(*page);
    waitFor([&] { return allCoversShown(*page); }, std::chrono::seconds(30));
    writePng(window, screens + "/albums-grid.png");
  }

  // The whole library queued behind the song playing.
  world.playLibrary();
  bool queued = false;
  hv::SpawnHandle queueing = hv::spawn(queueAll(*world.engine, world.library->tracks(), queued));
  waitFor([&] { return queued; }, std::chrono::seconds(60));
  std::fprintf(stderr, "queued: %zu songs\n", world.engine->upNext.value().size());
  std::vector<double> upNextOpen;
  for (int run = 0; run < runs + 1; ++run) {
    const double openMs = openUpNextOnce(world);
    if (run > 0) upNextOpen.push_back(openMs);
  }

  hv::bench::printMetric("songs_page_open_ms", median(songsOpen));
  hv::bench::printMetric("albums_grid_open_ms", median(albumsOpen));
  hv::bench::printMetric("albums_grid_first_covers_ms", firstCovers);
  hv::bench::printMetric("songs_scroll_frame_ms", median(scrollFrames));
  hv::bench::printMetric("up_next_open_100k_ms", median(upNextOpen));
  return 0;
}
