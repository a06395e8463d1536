#include "app/ui/shell/destinations.h"

#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

// Until a destination has its own page: its title, so the rail can be tried out.
Gtk::Widget* titledPage(const std::string& title) {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  page->get_style_context()->add_class("placeholder-page");
  auto* heading = label(title, "page-title");
  heading->set_xalign(0);
  heading->set_margin_start(24);
  heading->set_margin_top(20);
  page->pack_start(*heading, Gtk::PACK_SHRINK);
  setAccessibleName(*page, title);
  page->show();
  return page;
}

}  // namespace

Gtk::Widget* buildArtistsPage(AppServices&) {
  return titledPage("Artists");
}
Gtk::Widget* buildAlbumsPage(AppServices&) {
  return titledPage("Albums");
}
Gtk::Widget* buildGenresPage(AppServices&) {
  return titledPage("Genres");
}
Gtk::Widget* buildSongsPage(AppServices&) {
  return titledPage("All songs");
}
Gtk::Widget* buildSearchPage(AppServices&) {
  return titledPage("Search");
}
Gtk::Widget* buildSettingsPage(AppServices&) {
  return titledPage("Settings");
}

}  // namespace hv
