#include "app/core/start_up.h"

#include <gtkmm.h>

#include "app/core/app_state.h"
#include "app/core/settings.h"
#include "app/library/library.h"
#include "app/platform/directories.h"
#include "app/platform/tag_reader.h"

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
  auto& facilities = context.facilities;
  const auto& directories = facilities.get<platform::Directories>();
  // 1. The UI toolkit is initialised by the embedding before the application starts.
  // 2. `isDesktop` is a constant of this build.
  // 3. The audio player's title and desktop backend: with the media plugin's player.
  prefs.set(facilities.find<platform::PreferencesStore>());  // 4.
  const StoredSettings settings = StoredSettings::readFrom(prefs());
  // 5. MusicServers.
  library.set(
      std::make_shared<Library>(facilities.get<platform::TagReader>(),
                                directories.applicationSupport() / Library::kCacheFileName));  // 6.
  library().setDesktopFolders(settings.desktopFolders);
  // 7. MetadataLookup with online lookup. 8. SftpSource. 9. WebSource.
  co_await library().loadCache();  // 10.
  // 11. The playback engine with the crossfade. 12. The lookup's computer fetchers.
  // 13. PrefetchCache. 14. The download-ahead setting.
  // Started, not waited for:
  if (co_await canReadMusic()) spawn(library().scan(), "library scan");  // 15.
  // 16. The web-tag enrichment. 17. The computer syncs. 18. The network watcher.
  showInterface(context.root);  // 19.
}

}  // namespace hv
