// The rail of destinations down the left side of the window.
#pragma once

#include <gtkmm.h>

#include <vector>

namespace hv {

/// One labelled button per destination, grouped near the top. Pressing one emits
/// `signalSelect` with its position; the shell decides what is selected. Loop thread only.
class NavigationRail : public Gtk::Box {
 public:
  static constexpr int kIconPixels = 32;
  static constexpr int kMinWidth = 96;

  NavigationRail();

  void setSelected(int index);
  sigc::signal<void(int)>& signalSelect() { return _select; }
  Gtk::Button& item(int index) { return *_items.at(index); }

 private:
  std::vector<Gtk::Button*> _items;
  sigc::signal<void(int)> _select;
};

}  // namespace hv
