// The rail of destinations down the left side of the window.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "app/ui/widgets/pressable_accessible.h"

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
  /// A destination's button; a screen reader hears which one is current.
  class Item : public Gtk::Button {
   public:
    Item() = default;
    void setSelected(bool selected) { _accessible.setSelected(selected); }

   protected:
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override { return _accessible.object(); }

   private:
    PressableAccessible _accessible{*this, [this] { clicked(); }};
  };

  std::vector<Item*> _items;
  sigc::signal<void(int)> _select;
};

}  // namespace hv
