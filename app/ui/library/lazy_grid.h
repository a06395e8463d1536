// A scrolling list or grid that holds widgets only for the items in view.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>

namespace hv {

/// Shows `count` items between an optional header and footer, one per row or as a grid of
/// tiles, and holds widgets only for the items in view and half a screen around them: the
/// others are made when scrolled to and deleted when far away, so a list of 100,000 songs
/// opens as fast as one of twenty. Rows of a list are all as high as the first one made; tiles of a
/// grid are as wide as fits and as high as their shape says.
///
/// The keyboard reaches every item, not only those made: the arrows, Home, End and the
/// page keys move the focus from item to item, making the one it goes to, and the item
/// holding the focus is kept while it is scrolled away. Tab and Shift+Tab leave the list,
/// so a list of 100,000 songs is one stop on the way through the screen. Loop thread only.
class LazyGrid : public Gtk::ScrolledWindow {
 public:
  /// Makes the (managed) widget of item `index`, shown `width` pixels wide.
  using Factory = std::function<Gtk::Widget*(int index, int width)>;

  struct GridShape {
    int maxTileWidth = 210;
    int spacing = 20;
    /// Width over height.
    double aspect = 0.72;
    int padding = 20;
  };

  LazyGrid();
  ~LazyGrid() override;

  /// A managed widget above the items, scrolled with them; null for none.
  void setHeader(Gtk::Widget* header);
  /// A managed widget below the items, scrolled with them; null for none.
  void setFooter(Gtk::Widget* footer);
  /// One item per row, as wide as the view. Replaces every item widget.
  void showList(int count, Factory make);
  /// Tiles in rows. Replaces every item widget.
  void showGrid(int count, GridShape shape, Factory make);
  /// Changes the number of items and keeps the widgets made for the items still there;
  /// whoever made them brings their content up to date (`madeItems`).
  void setCount(int count);
  /// Back to the first row.
  void scrollToTop();
  /// Scrolls until item `index` is in view; gives its widget (laid out at the next frame).
  Gtk::Widget* reveal(int index);

  int count() const { return _count; }
  bool isGrid() const { return _grid; }
  /// The widget of item `index` when it is made, else null.
  Gtk::Widget* itemWidget(int index) const;
  /// The item widgets made now, by index.
  const std::map<int, Gtk::Widget*>& madeItems() const { return _made; }
  /// Columns of the grid at the current width (1 for a list).
  int columns() const { return _columns; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  class Canvas;
  struct Place {
    int x, y, width, height;
  };

  void _reset(int count, Factory make);
  void _arrange(const Gtk::Allocation& allocation);
  void _measure(int width);
  void _update();
  Place _placeOf(int index) const;
  void _dropAll();
  /// The item holding the keyboard focus, or -1.
  int _focusedIndex() const;
  bool _focusItem(int index);
  /// Tab or Shift+Tab arriving at the list from outside it or from its header.
  bool _focusInto(Gtk::DirectionType direction);
  int _firstInView() const;
  bool _leave(bool forward);
  void _onFocusChild(Gtk::Widget* child);
  void _setEdge(Gtk::Widget*& edge, Gtk::Widget* widget);
  int _itemsEnd() const;

  Canvas* _canvas = nullptr;
  Gtk::Widget* _header = nullptr;
  Gtk::Widget* _footer = nullptr;
  Factory _make;
  int _count = 0;
  bool _grid = false;
  GridShape _shape{};
  std::map<int, Gtk::Widget*> _made;
  // The geometry of the last arrangement.
  int _width = 0;
  int _headerHeight = 0;
  int _footerHeight = 0;
  int _columns = 1;
  int _tileWidth = 0;
  int _rowHeight = 0;
  int _rowPitch = 0;
  int _top = 0;  // where the first row starts
  sigc::connection _scrolled;
};

}  // namespace hv
