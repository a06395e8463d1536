/*
 * Keeps _pages, the order of the pages, in step with the stack widget's children; the last entry
 * is the one on screen.
 */
#include "app/ui/widgets/navigator.h"

namespace hv {

Navigator::Navigator(Gtk::Widget& firstPage) {
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  set_transition_duration(150);
  set_hhomogeneous(false);
  set_vhomogeneous(false);
  add(firstPage);
  _pages.push_back(&firstPage);
  firstPage.show();
}

void Navigator::push(Gtk::Widget& page) {
  add(page);
  // A GTK stack switches only to a child that is itself visible.
  page.show();
  _pages.push_back(&page);
  set_visible_child(page);
}

bool Navigator::pop() {
  if (!canPop()) return false;
  Gtk::Widget* leaving = _pages.back();
  _pages.pop_back();
  // Switched before the deletion, so the stack never loses its visible child.
  set_visible_child(*_pages.back());
  delete leaving;  // pages are managed: deleting one takes it out of the stack
  return true;
}

void Navigator::popToFirst() {
  while (pop()) {
  }
}

}  // namespace hv
