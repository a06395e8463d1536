/*
 * Keeps a map of item widgets in step with the scroll position. A layout pass, or a change of
 * items once a width is known, runs `_measure`, which turns the width into columns, row height and
 * row pitch, and then `_update`, which deletes widgets outside a range of rows and makes the
 * missing ones. Scrolling runs `_update` alone. `_placeOf` works from the measured numbers, so
 * measuring has to come first. Keyboard moves go through `reveal`, which scrolls to an item and
 * makes it before it can take the focus.
 */
#include "app/ui/library/lazy_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace hv {

/// The scrolled surface; lays its children out through its owner.
class LazyGrid::Canvas : public Gtk::Layout {
 public:
  explicit Canvas(LazyGrid& owner) : _owner(owner) {}
  // These two reach the base class's protected handlers for the owner. Calling the overrides below
  // instead would lead straight back into the owner and never end.
  void allocateBase(Gtk::Allocation& allocation) { Gtk::Layout::on_size_allocate(allocation); }
  bool focusBase(Gtk::DirectionType direction) { return Gtk::Layout::on_focus(direction); }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override { _owner._arrange(allocation); }
  bool on_focus(Gtk::DirectionType direction) override { return _owner._focusInto(direction); }

 private:
  LazyGrid& _owner;
};

namespace {

// What takes the focus for an item: the item itself, or the first control in it.
Gtk::Widget* focusTarget(Gtk::Widget& item) {
  if (item.get_can_focus()) return &item;
  auto* container = dynamic_cast<Gtk::Container*>(&item);
  if (!container) return nullptr;
  // Depth first, so the first usable control in child order wins. Hidden and insensitive children
  // are passed over with all they hold.
  for (auto* child : container->get_children())
    if (child->get_visible() && child->is_sensitive())
      if (auto* target = focusTarget(*child)) return target;
  return nullptr;
}

void allocateChild(Gtk::Widget& child, int x, int y, int width, int height) {
  // Measured first, as the toolkit requires before every allocation.
  int minimum = 0, natural = 0;
  child.get_preferred_width(minimum, natural);
  child.get_preferred_height_for_width(width, minimum, natural);
  Gtk::Allocation place(x, y, width, height);
  child.size_allocate(place);
}

}  // namespace

LazyGrid::LazyGrid() {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_vexpand(true);
  set_hexpand(true);
  _canvas = Gtk::make_managed<Canvas>(*this);
  add(*_canvas);
  _canvas->show();
  _scrolled = get_vadjustment()->signal_value_changed().connect([this] { _update(); });
  _canvas->signal_set_focus_child().connect(sigc::mem_fun(*this, &LazyGrid::_onFocusChild));
}

// The handler captures `this`, and the adjustment can still change while the base class is taken
// down, so it is cut off before the members go.
LazyGrid::~LazyGrid() {
  _scrolled.disconnect();
}

void LazyGrid::setHeader(Gtk::Widget* header) {
  _setEdge(_header, header);
}

void LazyGrid::setFooter(Gtk::Widget* footer) {
  _setEdge(_footer, footer);
}

void LazyGrid::_setEdge(Gtk::Widget*& edge, Gtk::Widget* widget) {
  // Setting the same widget again must stop here: the next step would delete it and then put the
  // dead widget back.
  if (edge == widget) return;
  delete edge;  // managed: deleting takes it out
  edge = widget;
  if (edge) {
    _canvas->put(*edge, 0, 0);
    edge->show();
  }
  _canvas->queue_resize();
}

void LazyGrid::showList(int count, Factory make) {
  _grid = false;
  _reset(count, std::move(make));
}

void LazyGrid::showGrid(int count, GridShape shape, Factory make) {
  _grid = true;
  _shape = shape;
  _reset(count, std::move(make));
}

// Zeroing the row height makes `_measure` take it anew from the new first row. The old widgets go
// before the new factory comes in, so the map never mixes items of two factories.
void LazyGrid::_reset(int count, Factory make) {
  _dropAll();
  _make = std::move(make);
  _count = std::max(0, count);
  _rowHeight = 0;
  _rowPitch = 0;
  _tileWidth = 0;
  _canvas->queue_resize();
  // Laid out already: the items in view appear at once rather than after a frame.
  if (_width > 0) {
    _measure(_width);
    _update();
  }
}

void LazyGrid::setCount(int count) {
  _count = std::max(0, count);
  for (auto it = _made.begin(); it != _made.end();) {
    if (it->first >= _count) {
      delete it->second;
      it = _made.erase(it);
    } else {
      ++it;
    }
  }
  _canvas->queue_resize();
  if (_width > 0) {
    _measure(_width);
    _update();
  }
}

void LazyGrid::_dropAll() {
  // The map is emptied before the widgets are deleted: a deletion can move the focus and call back
  // into code that walks `_made`, which then finds no dead pointers.
  auto made = std::exchange(_made, {});
  for (auto& [index, widget] : made) delete widget;
}

void LazyGrid::scrollToTop() {
  get_vadjustment()->set_value(0);
}

Gtk::Widget* LazyGrid::itemWidget(int index) const {
  auto found = _made.find(index);
  return found == _made.end() ? nullptr : found->second;
}

Gtk::Widget* LazyGrid::reveal(int index) {
  // Before the first measuring the pitch is 0 and no item has a place yet, so there is nothing to
  // scroll to.
  if (index < 0 || index >= _count || _rowPitch <= 0) return nullptr;
  auto adjustment = get_vadjustment();
  const Place place = _placeOf(index);
  const double page = adjustment->get_page_size();
  const double value = adjustment->get_value();
  // Scrolls as little as needed: an item above lines up with the top edge, one below with the
  // bottom edge. With a page of 800 and an item at 1000 that is 244 high, the value becomes 1244 -
  // 800 = 444. An item wholly in view moves nothing.
  if (place.y < value)
    adjustment->set_value(place.y);
  else if (place.y + place.height > value + page)
    adjustment->set_value(std::min(adjustment->get_upper() - page,
                                   static_cast<double>(place.y + place.height) - page));
  // Called here as well as on scrolling, since a value that did not change sends no signal and the
  // item must be made before it is looked up.
  _update();
  return itemWidget(index);
}

namespace {

int heightFor(Gtk::Widget* edge, int width) {
  if (!edge || !edge->get_visible()) return 0;
  int minimum = 0, natural = 0;
  edge->get_preferred_width(minimum, natural);
  edge->get_preferred_height_for_width(width, minimum, natural);
  return natural;
}

}  // namespace

void LazyGrid::_measure(int width) {
  _width = width;
  _headerHeight = heightFor(_header, width);
  _footerHeight = heightFor(_footer, width);
  if (_grid) {
    const int inner = std::max(1, width - 2 * _shape.padding);
    // Rounding up gives the fewest columns whose tiles stay within the widest allowed. With the
    // default shape and a width of 1000, inner is 960, 980 / 230 rounds up to 5 columns, and each
    // tile is (960 - 80) / 5 = 176 wide, 244 high, with a pitch of 264.
    _columns = std::max(1, static_cast<int>(std::ceil(static_cast<double>(inner + _shape.spacing) /
                                                      (_shape.maxTileWidth + _shape.spacing))));
    const int tileWidth = std::max(1, (inner - _shape.spacing * (_columns - 1)) / _columns);
    if (tileWidth != _tileWidth && !_made.empty()) _dropAll();  // made for another width
    _tileWidth = tileWidth;
    _rowHeight = std::max(1, static_cast<int>(std::lround(_tileWidth / _shape.aspect)));
    _rowPitch = _rowHeight + _shape.spacing;
    _top = _headerHeight + _shape.padding;
    return;
  }
  _columns = 1;
  _tileWidth = width;
  _top = _headerHeight;
  // Measured once per `_reset`; a later change of width keeps the height. An empty list leaves it
  // 0, so the first `setCount` above zero measures it.
  if (_rowHeight == 0 && _count > 0) {
    // Every row is as high as the first one made.
    Gtk::Widget* sample = itemWidget(0);
    if (!sample) {
      // The sample is kept as item 0, so `_update` does not make it twice. It joins the canvas
      // before it is measured because its style can depend on its parents.
      sample = _make(0, width);
      _canvas->put(*sample, 0, _top);
      sample->show();
      _made[0] = sample;
    }
    int minimum = 0, natural = 0;
    sample->get_preferred_width(minimum, natural);
    sample->get_preferred_height_for_width(width, minimum, natural);
    _rowHeight = std::max(1, natural);
  }
  _rowPitch = _rowHeight;
}

LazyGrid::Place LazyGrid::_placeOf(int index) const {
  if (!_grid) return {0, _top + index * _rowHeight, _width, _rowHeight};
  // With 5 columns, item 7 is in column 2 of row 1. For 176-wide tiles, 20 of spacing and padding,
  // and no header, that gives x = 20 + 2 * 196 = 412 and y = 20 + 264 = 284.
  const int column = index % _columns, row = index / _columns;
  return {_shape.padding + column * (_tileWidth + _shape.spacing), _top + row * _rowPitch,
          _tileWidth, _rowHeight};
}

int LazyGrid::_itemsEnd() const {
  long end = _top;
  if (_count > 0 && _rowPitch > 0) {
    // Rounded up so a part-filled last row counts: 12 items in 5 columns make 3 rows.
    const long rows = (_count + _columns - 1) / _columns;
    end += rows * _rowPitch;
    // The pitch counts a gap after the last row too; it is swapped for the bottom padding.
    if (_grid) end += _shape.padding - _shape.spacing;
  }
  // The cap leaves room for the caller to add the footer's height without overflowing an int.
  return static_cast<int>(std::min<long>(end, std::numeric_limits<int>::max() / 2));
}

void LazyGrid::_arrange(const Gtk::Allocation& allocation) {
  _measure(allocation.get_width());
  const int itemsEnd = _itemsEnd();
  // The size is set before the base allocation, which derives the scroll range from it.
  _canvas->set_size(static_cast<guint>(std::max(0, _width)),
                    static_cast<guint>(itemsEnd + _footerHeight));
  Gtk::Allocation own = allocation;
  _canvas->allocateBase(own);
  // Runs before the items are allocated, so those made in this pass get their place in it too. The
  // base allocation knows nothing of item widths, hence the explicit places below.
  _update();
  if (_header && _header->get_visible()) allocateChild(*_header, 0, 0, _width, _headerHeight);
  if (_footer && _footer->get_visible()) {
    allocateChild(*_footer, 0, itemsEnd, _width, _footerHeight);
  }
  for (auto& [index, widget] : _made) {
    const Place place = _placeOf(index);
    allocateChild(*widget, place.x, place.y, place.width, place.height);
  }
}

int LazyGrid::_focusedIndex() const {
  auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
  const Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (!focus) return -1;
  // A control inside an item counts as that item, so the arrow keys work from a button within a
  // row.
  for (const auto& [index, widget] : _made)
    if (focus == widget || focus->is_ancestor(*widget)) return index;
  return -1;
}

void LazyGrid::_onFocusChild(Gtk::Widget* child) {
  // The focus came to an item (Tab into the list, a click): show all of it.
  for (const auto& [index, widget] : _made)
    if (widget == child) {
      // Revealing can add and delete entries of `_made`, so the loop must end right after it. A
      // null child, sent when the focus leaves, matches no item.
      reveal(index);
      return;
    }
}

bool LazyGrid::_focusItem(int index) {
  Gtk::Widget* item = reveal(index);
  Gtk::Widget* target = item ? focusTarget(*item) : nullptr;
  if (!target) return false;
  target->grab_focus();
  return true;
}

// The toolkit would order the children by where they are laid out, and an item made a moment
// ago is not laid out yet: Tab goes through the header's controls, then to the first item in
// view, whatever has been made.
bool LazyGrid::_focusInto(Gtk::DirectionType direction) {
  const bool forward = direction == Gtk::DIR_TAB_FORWARD;
  if (!forward && direction != Gtk::DIR_TAB_BACKWARD) return _canvas->focusBase(direction);
  const bool header = _header && _header->get_visible() && _header->is_sensitive();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  const Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool inHeader = header && focus && focus->is_ancestor(*_header);
  // From an item, Tab gives false so the focus leaves the list, and Shift+Tab can only go up to
  // the header.
  if (_focusedIndex() >= 0) return !forward && header && _header->child_focus(direction);
  // `child_focus` gives false once the header has no further control, and only then does an item
  // take the focus.
  if (forward) return (header && _header->child_focus(direction)) || _focusItem(_firstInView());
  if (inHeader) return _header->child_focus(direction);
  // Arriving backwards from below, the items come before the header, the reverse of the forward
  // order.
  return _focusItem(_firstInView()) || (header && _header->child_focus(direction));
}

int LazyGrid::_firstInView() const {
  if (_count <= 0 || _rowPitch <= 0) return -1;
  const double below = get_vadjustment()->get_value() - _top;
  // Rounding up skips a row cut off at the top. With a pitch of 264, a top of 20 and a value of
  // 300, 280 / 264 gives row 2, so item 10 in 5 columns. At the very top the negative quotient
  // gives row 0.
  const int row = std::max(0, static_cast<int>(std::ceil(below / _rowPitch)));
  return std::min(_count - 1, row * _columns);
}

bool LazyGrid::_leave(bool forward) {
  // Backwards, the controls above the items come first.
  if (!forward && _header && _header->get_visible() && _header->child_focus(Gtk::DIR_TAB_BACKWARD))
    return true;
  // The scrolled window's own signal for moving the focus past everything it holds, so the other
  // items are not visited.
  g_signal_emit_by_name(gobj(), "move-focus-out",
                        forward ? GTK_DIR_TAB_FORWARD : GTK_DIR_TAB_BACKWARD);
  return true;
}

bool LazyGrid::on_key_press_event(GdkEventKey* event) {
  const int index = _focusedIndex();
  const auto modifiers =
      event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  // Shift alone is let through for Shift+Tab. Other modifiers, and keys pressed while no item has
  // the focus, keep the toolkit's handling.
  if (index < 0 || (modifiers & ~GDK_SHIFT_MASK) != 0)
    return Gtk::ScrolledWindow::on_key_press_event(event);
  const int step = _grid ? _columns : 1;
  const double page = get_vadjustment()->get_page_size();
  // Whole rows only: a page of 800 with a pitch of 264 moves 3 rows, so 15 items in 5 columns.
  const int perPage = step * std::max(1, _rowPitch > 0 ? static_cast<int>(page / _rowPitch) : 1);
  // Staying at -1 hands the key to the toolkit, as with Left and Right in a list.
  int target = -1;
  switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return _leave(event->keyval != GDK_KEY_ISO_Left_Tab && modifiers == 0);
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      target = index + step;
      break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      target = index - step;
      break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      if (_grid) target = index + 1;
      break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      if (_grid) target = index - 1;
      break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      target = 0;
      break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      target = _count - 1;
      break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      // The page keys stop at the ends, unlike the arrows, whose target may fall outside the
      // items.
      target = std::min(_count - 1, index + perPage);
      break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      target = std::max(0, index - perPage);
      break;
    default:
      break;
  }
  // Past either end the toolkit moves the focus on, to what lies above or below the list.
  if (target >= 0 && target < _count && _focusItem(target)) return true;
  return Gtk::ScrolledWindow::on_key_press_event(event);
}

void LazyGrid::_update() {
  if (_width <= 0 || _rowPitch <= 0 || !_make) return;
  auto adjustment = get_vadjustment();
  const double value = adjustment->get_value();
  double page = adjustment->get_page_size();
  // Until the adjustment has a page size, the widget's own height stands in for it.
  if (page <= 0) page = get_allocated_height();
  const double around = page / 2;
  // With a value of 1000, a page of 800, a top of 20 and a pitch of 264, the rows run from 580 /
  // 264 = 2 to 2180 / 264 = 8, so items 10 to 44 in 5 columns.
  const int firstRow =
      std::max(0, static_cast<int>(std::floor((value - around - _top) / _rowPitch)));
  const int lastRow = static_cast<int>(std::floor((value + page + around - _top) / _rowPitch));
  const int first = firstRow * _columns;
  const int last = std::min(_count - 1, (lastRow + 1) * _columns - 1);
  // The item with the keyboard focus stays made while scrolled away, or the focus is lost.
  const int focused = _focusedIndex();
  for (auto it = _made.begin(); it != _made.end();) {
    if ((it->first < first || it->first > last) && it->first != focused) {
      delete it->second;
      it = _made.erase(it);
    } else {
      ++it;
    }
  }
  for (int index = first; index <= last; ++index) {
    if (_made.count(index)) continue;
    const Place place = _placeOf(index);
    Gtk::Widget* widget = _make(index, place.width);
    _canvas->put(*widget, place.x, place.y);
    widget->show();
    _made[index] = widget;
  }
}

}  // namespace hv
