// "Albums": a grid of every album's cover.
#pragma once

#include <memory>
#include <vector>

#include "app/ui/library/library_page.h"

namespace hv {

class LazyGrid;

/// `AlbumCard`s in the library's album order; cards are made only while in view. Loop
/// thread only.
class AlbumsPage : public LibraryPage {
 public:
  static constexpr const char* kTitle = "Albums";

  explicit AlbumsPage(AppServices& services);
  LazyGrid& grid() { return *_grid; }

 protected:
  bool refresh(const LibraryIndex& index) override;

 private:
  LazyGrid* _grid = nullptr;
  std::shared_ptr<const std::vector<std::shared_ptr<const Album>>> _albums;
};

}  // namespace hv
