#include "app/core/start_up.h"

#include <gtkmm.h>

#include "app/core/app_state.h"

namespace hv {
namespace {

void showInterface(Gtk::Container& root) {
  auto* page = Gtk::make_managed<Gtk::Label>("Harmovia");
  page->get_style_context()->add_class("placeholder-page");
  page->show();
  root.add(*page);
}

}  // namespace

// One line per step, in this order; each service joins at its own step as it is built.
Task<void> startUp(StartUpContext context) {
  // 1. The UI toolkit is initialised by the embedding before the application starts.
  // 2. `isDesktop` is a constant of this build.
  // 3. The audio player's title and desktop backend: with the media plugin's player.
  prefs.set(context.facilities.find<platform::PreferencesStore>());  // 4.
  // 5. MusicServers. 6. Library with the desktop folders. 7. MetadataLookup with online
  // lookup. 8. SftpSource. 9. WebSource. 10. The library cache. 11. The playback engine
  // with the crossfade. 12. The lookup's computer fetchers. 13. PrefetchCache. 14. The
  // download-ahead setting. Started, not waited for: 15. the library scan, 16. the web-tag
  // enrichment, 17. the computer syncs, 18. the network watcher.
  showInterface(context.root);  // 19.
  co_return;
}

}  // namespace hv
