/*
 * Fills a lazy grid with album cards from the library's current index.
 */
#include "app/ui/library/albums_page.h"

#include "app/ui/library/album_card.h"
#include "app/ui/library/lazy_grid.h"

namespace hv {

AlbumsPage::AlbumsPage(AppServices& services) : LibraryPage(services, kTitle) {
  _grid = Gtk::make_managed<LazyGrid>();
  setContent(*_grid);
}

bool AlbumsPage::refresh(const LibraryIndex&) {
  const std::shared_ptr<const LibraryIndex> index = _s.library.index();
  // Points at the album list but shares ownership of the whole index, so the list stays valid
  // while the grid's callback holds its copy.
  _albums = {index, &index->albums()};
  _grid->showGrid(static_cast<int>(_albums->size()), {.aspect = 0.72},
                  [this, albums = _albums](int position, int width) -> Gtk::Widget* {
                    return AlbumCard::forAlbum(_s, (*albums)[position], width);
                  });
  return !_albums->empty();
}

}  // namespace hv
