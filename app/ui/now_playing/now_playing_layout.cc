#include "app/ui/now_playing/now_playing_layout.h"

#include <algorithm>

namespace hv {
namespace {

constexpr int kMargin = 24;
constexpr int kCoverGap = 32;
constexpr int kInfoGap = 24;
constexpr int kRightClearance = 48;
constexpr int kControlsGap = 16;
// What the transport row needs beside the cover to keep play at 64 px with the controls
// apart; the cover gives way first, as on a car's 800 × 480 screen.
constexpr int kControlsRoom = 384;
// The details column needs some height of its own before it is worth aligning with the cover.
constexpr int kLeastInfoHeight = 120;

constexpr int kMinimumWidth = 360;
constexpr int kMinimumHeight = 360;
constexpr int kNaturalWidth = 1000;
constexpr int kNaturalHeight = 640;

enum { kCover, kInfo, kControls };

// Small windows can make the differences below negative, and a widget must not be given a negative
// size.
int atLeastZero(int value) {
  return std::max(0, value);
}

}  // namespace

NowPlayingGeometry nowPlayingGeometry(int width, int height, int controlsHeight) {
  NowPlayingGeometry g;
  g.landscape = width > 1.1 * height;
  if (g.landscape) {
    g.coverSide = atLeastZero(std::min({height - 2 * kMargin, static_cast<int>(0.42 * width),
                                        width - 2 * kMargin - kCoverGap - kControlsRoom}));
    const int coverTop = kMargin + (height - 2 * kMargin - g.coverSide) / 2;
    g.cover = Gdk::Rectangle(kMargin, coverTop, g.coverSide, g.coverSide);
    // The column lines up with the cover when the cover leaves it room enough.
    int top = coverTop, bottom = coverTop + g.coverSide;
    if (bottom - top < controlsHeight + kControlsGap + kLeastInfoHeight) {
      top = kMargin;
      bottom = height - kMargin;
    }
    const int x = kMargin + g.coverSide + kCoverGap;
    const int columnWidth = atLeastZero(width - kMargin - x);
    const int controlsTop = bottom - controlsHeight;
    g.controls = Gdk::Rectangle(x, controlsTop, columnWidth, controlsHeight);
    g.info = Gdk::Rectangle(x, top, atLeastZero(columnWidth - kRightClearance),
                            atLeastZero(controlsTop - kControlsGap - top));
  } else {
    g.coverSide = atLeastZero(std::min(width - 2 * kMargin, static_cast<int>(0.45 * height)));
    g.cover = Gdk::Rectangle((width - g.coverSide) / 2, kMargin, g.coverSide, g.coverSide);
    const int infoTop = kMargin + g.coverSide + kInfoGap;
    const int controlsTop = atLeastZero(height - kMargin - controlsHeight);
    const int innerWidth = atLeastZero(width - 2 * kMargin);
    g.controls = Gdk::Rectangle(kMargin, controlsTop, innerWidth, controlsHeight);
    g.info = Gdk::Rectangle(kMargin, infoTop, atLeastZero(innerWidth - kRightClearance),
                            atLeastZero(controlsTop - kControlsGap - infoTop));
  }
  return g;
}

NowPlayingLayout::NowPlayingLayout(Gtk::Widget& cover, Gtk::Widget& info, Gtk::Widget& controls)
    : _children{&cover, &info, &controls} {
  set_has_window(false);
  set_redraw_on_allocate(false);
  // Parenting takes a reference on each child; `on_remove` or the destructor gives it back through
  // `unparent`.
  for (auto* child : _children) child->set_parent(*this);
}

NowPlayingLayout::~NowPlayingLayout() {
  for (auto*& child : _children)
    if (child) {
      child->unparent();
      child = nullptr;
    }
}

Gtk::SizeRequestMode NowPlayingLayout::get_request_mode_vfunc() const {
  // Width and height are requested independently of each other, which is why the two `for`
  // variants below ignore their size argument.
  return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void NowPlayingLayout::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Fixed sizes keep the children from forcing the window larger; they are fitted to the space
  // instead.
  minimum = kMinimumWidth;
  natural = kNaturalWidth;
}

void NowPlayingLayout::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = kMinimumHeight;
  natural = kNaturalHeight;
}

void NowPlayingLayout::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void NowPlayingLayout::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void NowPlayingLayout::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int width = allocation.get_width(), height = allocation.get_height();
  // The controls' height for the width they will get (the same in both layouts, near enough).
  int controlsMinimum = 0, controlsNatural = 0;
  if (_children[kControls]) {
    // The controls' width does not depend on their height in either layout, so a height of 0 is
    // enough to find it.
    const int probe = nowPlayingGeometry(width, height, 0).controls.get_width();
    // Listeners adapt the controls to this width first; measuring before that would give the
    // height of the old arrangement.
    _controlsWidth.emit(probe);
    _children[kControls]->get_preferred_height_for_width(std::max(1, probe), controlsMinimum,
                                                         controlsNatural);
  }
  _geometry = nowPlayingGeometry(width, height, controlsNatural);
  // Sent before the loop below, so the cover knows its side by the time it is measured.
  _coverSide.emit(_geometry.coverSide);
  const Gdk::Rectangle* places[3] = {&_geometry.cover, &_geometry.info, &_geometry.controls};
  for (int at = 0; at < 3; ++at) {
    Gtk::Widget* child = _children[at];
    if (!child || !child->get_visible()) continue;
    // The container has no window of its own, so children are placed in the parent window's
    // coordinates and need the allocation's origin added.
    Gtk::Allocation place(allocation.get_x() + places[at]->get_x(),
                          allocation.get_y() + places[at]->get_y(), places[at]->get_width(),
                          places[at]->get_height());
    // Children are asked first, as GTK expects, even where the space decides.
    int minimum = 0, natural = 0;
    child->get_preferred_width(minimum, natural);
    child->get_preferred_height_for_width(std::max(1, place.get_width()), minimum, natural);
    child->size_allocate(place);
  }
}

void NowPlayingLayout::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A callback may remove a child (when the layout is destroyed).
  Gtk::Widget* children[3] = {_children[0], _children[1], _children[2]};
  // Goes through the copy, because `on_remove` clears slots in `_children` while the callbacks
  // run.
  for (auto* child : children)
    if (child) callback(child->gobj(), data);
}

void NowPlayingLayout::on_add(Gtk::Widget*) {
  // The three parts are fixed at creation.
}

void NowPlayingLayout::on_remove(Gtk::Widget* child) {
  for (auto*& held : _children)
    if (held == child) {
      // Visibility is read before the child is let go, as `unparent` may destroy it. A hidden
      // child took no space, so its removal needs no new layout.
      const bool visible = child->get_visible();
      child->unparent();
      held = nullptr;
      if (visible) queue_resize();
    }
}

GType NowPlayingLayout::child_type_vfunc() const {
  // Tells GTK that no further children can be added.
  return G_TYPE_NONE;
}

}  // namespace hv
