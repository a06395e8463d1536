/*
 * Switches a page between its list and the empty-library screen as the index changes. The
 * constructor only builds the frame; the derived page then calls `setContent`, which subscribes
 * and runs the first `refresh`, a virtual call this constructor could not make.
 */
#include "app/ui/library/library_page.h"

#include "app/ui/library/empty_library.h"
#include "app/ui/library/page_parts.h"
#include "app/ui/widgets/buttons.h"

namespace hv {

LibraryPage::LibraryPage(AppServices& services, const std::string& title)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _s(services) {
  setAccessibleName(*this, title);
  _bar = titleBar(title);
  pack_start(*_bar, Gtk::PACK_SHRINK);
  _body.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _body.set_hhomogeneous(false);
  _body.set_vhomogeneous(false);
  _empty = Gtk::make_managed<EmptyLibrary>(_s);
  _body.add(*_empty);
  _body.show();
  pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
}

LibraryPage::~LibraryPage() = default;

bool LibraryPage::showsEmptyLibrary() const {
  return _body.get_visible_child() == _empty;
}

void LibraryPage::addTitleEnd(Gtk::Widget& widget) {
  widget.set_valign(Gtk::ALIGN_CENTER);
  _bar->pack_end(widget, Gtk::PACK_SHRINK);
}

void LibraryPage::setContent(Gtk::Widget& content) {
  _content = &content;
  _body.add(content);
  content.show();
  _libraryListener = _s.library.addListener([this] { _follow(); });
  refreshNow();
}

void LibraryPage::_follow() {
  // Scan progress rings too; only a new index changes what the lists hold.
  if (_s.library.index() == _shown) return;
  refreshNow();
}

void LibraryPage::refreshNow() {
  // Stored before `refresh` runs: the shared pointer keeps the index alive while it is read, and
  // `_follow` compares against it by identity, not by content.
  _shown = _s.library.index();
  const bool any = refresh(*_shown);
  _body.set_visible_child(any ? *_content : *_empty);
}

}  // namespace hv
