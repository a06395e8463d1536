// "Genres": every genre with its song count, each opening a page of its songs.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/library/library_page.h"

namespace hv {

class LazyGrid;
class TrackListView;

/// The library's genres, most songs first. Loop thread only.
class GenresPage : public LibraryPage {
 public:
  static constexpr const char* kTitle = "Genres";

  explicit GenresPage(AppServices& services);
  LazyGrid& list() { return *_list; }

 protected:
  bool refresh(const LibraryIndex& index) override;

 private:
  LazyGrid* _list = nullptr;
  std::shared_ptr<const std::vector<std::string>> _genres;
};

/// A genre's songs, not numbered, going by the genre's name. Loop thread only.
class GenrePage : public Gtk::Box {
 public:
  GenrePage(AppServices& services, const std::string& genre);
  TrackListView& list() { return *_list; }

 private:
  TrackListView* _list = nullptr;
};

}  // namespace hv
