#include "app/ui/library/songs_page.h"

#include "app/ui/library/track_list_view.h"

namespace hv {

SongsPage::SongsPage(AppServices& services) : LibraryPage(services, kTitle) {
  _list = Gtk::make_managed<TrackListView>(
      services, std::make_shared<const std::vector<TrackRef>>(), false, kLabel);
  setContent(*_list);
}

bool SongsPage::refresh(const LibraryIndex&) {
  // The list shares the index's own vector, which lives as long as the list holds it.
  const std::shared_ptr<const LibraryIndex> index = _s.library.index();
  _list->setTracks(TrackList(index, &index->songs()));
  return !index->tracks().empty();
}

}  // namespace hv
