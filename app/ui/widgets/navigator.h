// A stack of pages inside one destination: detail pages are pushed over its first page.
#pragma once

#include <gtkmm.h>

#include <vector>

namespace hv {

/// Shows the top page of its stack. The first page stays for the navigator's life; pushed
/// pages (managed) are deleted when popped. Loop thread only.
class Navigator : public Gtk::Stack {
 public:
  explicit Navigator(Gtk::Widget& firstPage);

  /// Shows `page` (managed) over the current one.
  void push(Gtk::Widget& page);
  /// Goes back one page; false when only the first page is left.
  bool pop();
  /// Closes every pushed page.
  void popToFirst();
  bool canPop() const { return _pages.size() > 1; }
  std::size_t depth() const { return _pages.size(); }
  Gtk::Widget& top() const { return *_pages.back(); }

 private:
  std::vector<Gtk::Widget*> _pages;
};

}  // namespace hv
