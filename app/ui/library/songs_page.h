// "All songs": every song of the library, by title.
#pragma once

#include "app/ui/library/library_page.h"

namespace hv {

class TrackListView;

/// The library's songs in a `TrackListView` that goes by "these songs". Loop thread only.
class SongsPage : public LibraryPage {
 public:
  static constexpr const char* kTitle = "All songs";
  static constexpr const char* kLabel = "these songs";

  explicit SongsPage(AppServices& services);
  TrackListView& list() { return *_list; }

 protected:
  bool refresh(const LibraryIndex& index) override;

 private:
  TrackListView* _list = nullptr;
};

}  // namespace hv
