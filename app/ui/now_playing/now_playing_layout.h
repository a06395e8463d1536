// Places the cover, the song details and the controls of the now-playing screen from the
// space it is given.
#pragma once

#include <gtkmm.h>

namespace hv {

/// Where each part goes in a page of `width` × `height`.
struct NowPlayingGeometry {
  bool landscape = false;
  int coverSide = 0;
  Gdk::Rectangle cover{};
  Gdk::Rectangle info{};
  Gdk::Rectangle controls{};
};

/// Landscape when `width` is more than 1.1 × `height`: the cover on the left, its side the
/// smaller of height − 48 and 0.42 × width, the details and controls 32 pixels to its right.
/// Otherwise the cover on top, its side the smaller of width − 48 and 0.45 × height, the
/// details 24 pixels below it and the controls at the bottom. All inside a 24-pixel margin;
/// the details keep 48 pixels clear of the right edge. `controlsHeight` is what the
/// controls need.
NowPlayingGeometry nowPlayingGeometry(int width, int height, int controlsHeight);

/// A container of exactly three children laid out by `nowPlayingGeometry`. Loop thread only.
class NowPlayingLayout : public Gtk::Container {
 public:
  /// `cover` is told its side through `signalCoverSide`, and `controls` its width through
  /// `signalControlsWidth`, before they are measured and placed.
  NowPlayingLayout(Gtk::Widget& cover, Gtk::Widget& info, Gtk::Widget& controls);
  ~NowPlayingLayout() override;

  sigc::signal<void(int)>& signalCoverSide() { return _coverSide; }
  sigc::signal<void(int)>& signalControlsWidth() { return _controlsWidth; }
  const NowPlayingGeometry& geometry() const { return _geometry; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override;

 private:
  Gtk::Widget* _children[3];
  NowPlayingGeometry _geometry;
  sigc::signal<void(int)> _coverSide;
  sigc::signal<void(int)> _controlsWidth;
};

}  // namespace hv
