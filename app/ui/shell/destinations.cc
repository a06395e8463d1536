/*
 * Builds the first page of each destination that has one. The functions share one signature so
 * that the kDestinations table can point at them, and the shell calls each through that table when
 * it fills its navigators. Every call makes a new managed page, which the container it is put into
 * comes to own.
 */
#include "app/ui/shell/destinations.h"

#include "app/ui/library/albums_page.h"
#include "app/ui/library/artists_page.h"
#include "app/ui/library/genres_page.h"
#include "app/ui/library/songs_page.h"
#include "app/ui/search/search_page.h"
#include "app/ui/settings/settings_page.h"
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

Gtk::Widget* buildArtistsPage(AppServices& services) {
  return Gtk::make_managed<ArtistsPage>(services);
}
Gtk::Widget* buildAlbumsPage(AppServices& services) {
  return Gtk::make_managed<AlbumsPage>(services);
}
Gtk::Widget* buildGenresPage(AppServices& services) {
  return Gtk::make_managed<GenresPage>(services);
}
Gtk::Widget* buildSongsPage(AppServices& services) {
  return Gtk::make_managed<SongsPage>(services);
}
Gtk::Widget* buildSearchPage(AppServices& services) {
  return Gtk::make_managed<SearchPage>(services);
}
Gtk::Widget* buildSettingsPage(AppServices& services) {
  // The settings services are optional: when the pointer is null, a page with only its title keeps
  // the destination selectable.
  return services.settings ? makeSettingsPage(*services.settings) : titledPage("Settings");
}

}  // namespace hv
