// An album's page: its numbered songs, with the cover and titles beside them when wide.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "app/library/album.h"
#include "app/ui/app_services.h"

namespace hv {

class TrackListView;

/// A title bar with the album title over a numbered `TrackListView` of the album; from
/// `kSideColumnFrom` pixels wide, a column with the cover, title, artist and year stands
/// left of the list. Loop thread only.
class AlbumDetailPage : public Gtk::Box {
 public:
  static constexpr int kSideColumnFrom = 700;
  static constexpr int kSideColumnWidth = 260;

  AlbumDetailPage(AppServices& services, std::shared_ptr<const Album> album);

  const std::shared_ptr<const Album>& album() const { return _album; }
  TrackListView& list() { return *_list; }
  Gtk::Widget& sideColumn() { return _side; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  std::shared_ptr<const Album> _album;
  Gtk::Box _body{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box _side{Gtk::ORIENTATION_VERTICAL, 8};
  TrackListView* _list = nullptr;
};

}  // namespace hv
