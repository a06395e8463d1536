/*
 * Switches one box between an invitation to add music and the progress of a scan. A single method
 * picks the state from the library, run at the end of the constructor and again at each library
 * notification. The rescan button first asks whether music can be read, then starts the scan as a
 * task of its own.
 */
#include "app/ui/library/empty_library.h"

#include "app/ui/dialogs/web_address_dialog.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"

namespace hv {

EmptyLibrary::EmptyLibrary(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), _s(services) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  auto* drive = icon("drive-removable-media-symbolic", 80);
  drive->get_style_context()->add_class("primary");
  pack_start(*drive, Gtk::PACK_SHRINK);
  _headline.get_style_context()->add_class("headline");
  pack_start(_headline, Gtk::PACK_SHRINK);
  _hint.set_line_wrap(true);
  _hint.set_max_width_chars(50);
  _hint.set_justify(Gtk::JUSTIFY_CENTER);
  _hint.get_style_context()->add_class("secondary");
  pack_start(_hint, Gtk::PACK_SHRINK);
  auto* rescan = labelButton("view-refresh-symbolic", "Rescan", true);
  rescan->signal_clicked().connect([this] {
    // A press while an earlier one still waits for its answer is ignored.
    if (_rescanning.running() == 0) _rescanning.spawn(_rescan(), "rescan");
  });
  auto* web = labelButton("insert-link-symbolic", "Play from a web address", false);
  web->signal_clicked().connect([this] { showWebAddressDialog(*this, _s); });
  _buttons.set_halign(Gtk::ALIGN_CENTER);
  _buttons.pack_start(*rescan, Gtk::PACK_SHRINK);
  _buttons.pack_start(*web, Gtk::PACK_SHRINK);
  pack_start(_buttons, Gtk::PACK_SHRINK);
  // Has to come before the first `_follow`: it would show the hint and buttons again after they
  // were hidden for a running scan.
  show_all();
  _libraryListener = _s.library.addListener([this] { _follow(); });
  _follow();
}

void EmptyLibrary::_follow() {
  const bool scanning = _s.library.scanning();
  _headline.set_text(scanning ? scanProgressText(_s.library.scanned(), _s.library.scanTotal())
                              : std::string(kNoMusic));
  _hint.set_text(kHint);
  _hint.set_visible(!scanning);
  _buttons.set_visible(!scanning);
}

Task<void> EmptyLibrary::_rescan() {
  // Stays true when `canReadMusic` is not set, so the scan then starts without asking.
  bool canRead = true;
  if (_s.canReadMusic) {
    auto asking = _s.canReadMusic();
    canRead = co_await std::move(asking);
    if (!canRead) {
      // A refusal is followed by one more request; a second refusal ends the rescan with no scan
      // started.
      auto again = _s.canReadMusic();
      canRead = co_await std::move(again);
    }
  }
  if (!canRead) co_return;
  // The scan belongs to the library: it runs on when this view goes.
  spawn(_s.library.scan(), "library scan");
}

}  // namespace hv
