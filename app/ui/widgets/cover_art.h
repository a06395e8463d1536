// An album cover: the saved picture of the song's album, found when needed, or a
// placeholder.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/ui/widgets/picture_source.h"

namespace hv {

/// A square of `size` with corners of `radius`. Shows the saved cover at once; without
/// one it asks the source to find it, at once when `online`, else after a short pause so
/// rows that only fly past start no lookup. Lookups that end after the view moved to
/// another album or left the screen are dropped. Loop thread only.
class CoverArt : public Gtk::DrawingArea {
 public:
  /// The pause before a list row asks for its cover.
  static constexpr Duration kLookupDelay = std::chrono::milliseconds(350);
  /// How long the side must stay the same before the picture is decoded for it.
  static constexpr Duration kResizePause = std::chrono::milliseconds(200);

  /// A `size` of 0 leaves the side to the parent (`setDisplaySize`): nothing is decoded
  /// before it is known.
  CoverArt(PictureSource& pictures, TrackRef track, int size, int radius, bool online);

  /// Shows another song; loads again unless its album and `online` are the same.
  void setTrack(TrackRef track, std::optional<bool> online = std::nullopt);
  const TrackRef& track() const { return _track; }
  /// The side the cover is drawn at, for a parent that sizes it by itself. Meanwhile the
  /// picture shown is drawn to the new side; it is decoded again for the side once that
  /// has stayed the same for `kResizePause`, so a window being resized decodes it once.
  void setDisplaySize(int size);
  /// The cover file shown, or none while the placeholder is shown.
  const std::optional<std::string>& shownPath() const { return _path; }
  /// Whether a decoded picture is drawn (false for the placeholder).
  bool showsPicture() const { return static_cast<bool>(_picture); }
  /// The shorter side of the decoded picture drawn, 0 for the placeholder.
  int pictureSide() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void _load();
  Task<void> _find(std::string albumKey);
  void _show(const std::string& path);
  Task<void> _decode(std::string path);
  void _onCoversChanged();
  void _decodeForSize();
  int _pixels() const;

  PictureSource& _pictures;
  TrackRef _track;
  int _size;
  int _radius;
  bool _online;
  std::string _albumKey;
  std::optional<std::string> _path;
  Glib::RefPtr<Gdk::Pixbuf> _picture;
  Glib::RefPtr<Gdk::Pixbuf> _placeholderIcon;
  TimerHandle _timer;
  TimerHandle _resizeTimer;
  Subscription _coversListener;
  // Last: their tasks end before the rest of the widget goes.
  TaskScope _lookup;
  TaskScope _decoding;
};

/// Draws `picture` to fill a `size` square, cropping the longer side, as covers and
/// avatars show it.
void paintFilled(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& picture,
                 double size);
/// Adds a rounded square path of `size` and corner `radius` at the origin.
void roundedSquare(const Cairo::RefPtr<Cairo::Context>& cr, double size, double radius);
/// The theme's album icon at `pixels`, in the secondary text colour; null when missing.
Glib::RefPtr<Gdk::Pixbuf> symbolicIcon(const std::string& name, int pixels,
                                       const Gdk::RGBA& colour);

}  // namespace hv
