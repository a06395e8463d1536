/*
 * Builds the rail from kDestinations and marks the current entry. A button's place in _items
 * equals its index in that table, and the same number goes out through the signal and comes back
 * through setSelected(). A click alone therefore moves no mark here.
 */
#include "app/ui/shell/navigation_rail.h"

#include "app/ui/shell/destinations.h"
#include "app/ui/widgets/buttons.h"

namespace hv {

NavigationRail::NavigationRail() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("rail");
  set_size_request(kMinWidth, -1);
  for (int index = 0; index < static_cast<int>(kDestinations.size()); ++index) {
    const Destination& destination = kDestinations[index];
    auto* button = Gtk::make_managed<Item>();
    button->set_relief(Gtk::RELIEF_NONE);
    // A mouse click leaves the keyboard focus where it was.
    button->set_focus_on_click(false);
    button->get_style_context()->add_class("rail-item");
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* iconBox = Gtk::make_managed<Gtk::Box>();
    iconBox->get_style_context()->add_class("rail-icon");
    iconBox->set_halign(Gtk::ALIGN_CENTER);
    iconBox->pack_start(*icon(destination.icon, kIconPixels), Gtk::PACK_SHRINK);
    column->pack_start(*iconBox, Gtk::PACK_SHRINK);
    column->pack_start(*label(destination.label, "rail-label"), Gtk::PACK_SHRINK);
    button->add(*column);
    button->show_all();
    // The button holds a box, not a plain label, so its name is given explicitly.
    setAccessibleName(*button, destination.label);
    button->signal_clicked().connect([this, index] { _select.emit(index); });
    button->set_margin_start(8);
    button->set_margin_end(8);
    pack_start(*button, Gtk::PACK_SHRINK);
    _items.push_back(button);
  }
  setSelected(0);
  show();
}

void NavigationRail::setSelected(int index) {
  // Visits every item, so the old mark goes without being remembered; an index outside the list
  // leaves none marked.
  for (int at = 0; at < static_cast<int>(_items.size()); ++at) {
    auto style = _items[at]->get_style_context();
    _items[at]->setSelected(at == index);
    if (at == index)
      style->add_class("selected");
    else
      style->remove_class("selected");
  }
}

}  // namespace hv
