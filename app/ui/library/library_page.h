// The frame of the pages that list the whole library: a title bar over either the list or
// the empty-library screen, following the library.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/async/listeners.h"
#include "app/library/library_index.h"
#include "app/ui/app_services.h"

namespace hv {

/// Redraws its content when the library shows a new index; progress notifications of a
/// scan redraw nothing here. Loop thread only.
class LibraryPage : public Gtk::Box {
 public:
  LibraryPage(AppServices& services, const std::string& title);
  ~LibraryPage() override;

  /// Whether the empty-library screen is shown in place of the content.
  bool showsEmptyLibrary() const;

 protected:
  /// Puts `widget` (managed) at the far end of the title bar.
  void addTitleEnd(Gtk::Widget& widget);
  /// Puts `content` (managed) in the page; then `refresh` runs with the current index.
  void setContent(Gtk::Widget& content);
  /// Fills the content from `index`; gives whether it has anything to show.
  virtual bool refresh(const LibraryIndex& index) = 0;
  /// Runs `refresh` again now (the order of a list changed, say).
  void refreshNow();

  AppServices& _s;

 private:
  void _follow();

  Gtk::Box* _bar = nullptr;
  Gtk::Stack _body;
  Gtk::Widget* _empty = nullptr;
  Gtk::Widget* _content = nullptr;
  std::shared_ptr<const LibraryIndex> _shown;
  Subscription _libraryListener;
};

}  // namespace hv
