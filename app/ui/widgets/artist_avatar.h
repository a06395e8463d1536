// An artist's round picture: the photo, else a cover of one of the artist's songs, else
// the initial of the name.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/library.h"
#include "app/ui/widgets/picture_source.h"

namespace hv {

/// A circle of `size`. Shows what the source has saved at once and, when no photo of the
/// artist was fetched yet, asks for one after a short pause, which starts again when the
/// view comes back on screen: rows that only fly past ask for nothing. Loop thread only.
class ArtistAvatar : public Gtk::DrawingArea {
 public:
  static constexpr Duration kLookupDelay = std::chrono::milliseconds(350);

  ArtistAvatar(PictureSource& pictures, Library& library, std::string artist, int size);

  void setArtist(std::string artist);
  const std::string& artist() const { return _artist; }
  const std::optional<std::string>& shownPath() const { return _path; }
  /// The letter shown without a picture: the first character of the trimmed name in
  /// upper case, "?" for an empty name.
  static std::string initialOf(const std::string& name);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void _load();
  Task<void> _find(std::string artist);
  void _refresh();
  void _show(const std::string& path);
  Task<void> _decode(std::string path);
  int _pixels() const;

  PictureSource& _pictures;
  Library& _library;
  std::string _artist;
  int _size;
  std::optional<std::string> _path;
  Glib::RefPtr<Gdk::Pixbuf> _picture;
  bool _undecodable = false;
  /// A lookup is still wanted: its pause was cut short when the view left the screen.
  bool _lookupWanted = false;
  TimerHandle _timer;
  Subscription _photosListener;
  Subscription _coversListener;
  // Last: their tasks end before the rest of the widget goes.
  TaskScope _lookup;
  TaskScope _decoding;
};

}  // namespace hv
