#include "app/ui/now_playing/up_next_sheet.h"

#include "app/async/completer.h"
#include "app/ui/widgets/bottom_sheet.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/cover_art.h"
#include "app/ui/widgets/overlay_host.h"

namespace hv {
namespace {

Gtk::Widget* songRow(AppServices& services, const TrackRef& song, int coverPixels,
                     Gtk::Widget* end) {
  auto* row = listRow(16);
  row->get_style_context()->add_class("song-row");
  row->pack_start(*Gtk::make_managed<CoverArt>(services.pictures, song, coverPixels, 8, false),
                  Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  text->set_valign(Gtk::ALIGN_CENTER);
  auto* title = label(song->title());
  auto* artist = label(song->artist(), "secondary");
  for (auto* line : {title, artist}) {
    line->set_xalign(0);
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_single_line_mode(true);
    text->pack_start(*line, Gtk::PACK_SHRINK);
  }
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  if (end) {
    end->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*end, Gtk::PACK_SHRINK);
  }
  setAccessibleName(*row, song->title() + ", " + song->artist());
  row->show_all();
  return row;
}

Task<void> waitForClose(Completer<void> closed) {
  co_await closed;
}

}  // namespace

UpNextList::UpNextList(AppServices& services) : _s(services) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _column.set_margin_bottom(16);
  add(_column);
  _listeners.push_back(
      _s.player.upNext.subscribe([this](const std::vector<TrackRef>&) { _rebuildSoon(); }));
  _listeners.push_back(_s.player.nowPlaying.addListener([this] { _rebuildSoon(); }));
  _rebuild();
  show_all();
}

void UpNextList::_rebuildSoon() {
  // Not inside the click of a row's own button, which the rebuild destroys.
  if (_rebuildPending) return;
  _rebuildPending = true;
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &UpNextList::_runPendingRebuild));
}

void UpNextList::_runPendingRebuild() {
  _rebuildPending = false;
  _rebuild();
}

void UpNextList::_rebuild() {
  for (auto* child : _column.get_children()) delete child;  // managed rows
  const std::vector<TrackRef> queued = _s.player.upNext.value();

  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  heading->set_margin_start(20);
  heading->set_margin_end(12);
  heading->set_margin_bottom(8);
  auto* title = label("Up next", "headline");
  title->set_xalign(0);
  heading->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  if (!queued.empty()) {
    auto* clear = labelButton("edit-clear-all-symbolic", "Clear queue", false);
    clear->signal_clicked().connect([this] { _s.player.clearQueue(); });
    heading->pack_end(*clear, Gtk::PACK_SHRINK);
  }
  heading->show_all();
  _column.pack_start(*heading, Gtk::PACK_SHRINK);

  if (queued.empty()) {
    auto* empty = label(kNothingQueued, "secondary");
    empty->set_line_wrap(true);
    empty->set_xalign(0);
    empty->set_margin_start(20);
    empty->set_margin_end(20);
    empty->set_margin_bottom(8);
    _column.pack_start(*empty, Gtk::PACK_SHRINK);
  }
  for (int index = 0; index < static_cast<int>(queued.size()); ++index) {
    auto* remove = iconButton("window-close-symbolic", 24, "Remove from queue");
    remove->signal_clicked().connect([this, index] { _s.player.removeFromQueue(index); });
    _column.pack_start(*songRow(_s, queued[index], 48, remove), Gtk::PACK_SHRINK);
  }

  const std::vector<TrackRef> coming = _s.player.upcoming();
  if (!coming.empty()) {
    auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    divider->get_style_context()->add_class("divider");
    divider->set_margin_top(8);
    divider->set_margin_bottom(8);
    divider->show();
    _column.pack_start(*divider, Gtk::PACK_SHRINK);
    auto* then = label(queued.empty() ? kPlayingNext : kThenContinuing, "secondary");
    then->set_xalign(0);
    then->set_margin_start(20);
    _column.pack_start(*then, Gtk::PACK_SHRINK);
    for (const auto& song : coming)
      _column.pack_start(*songRow(_s, song, 40, nullptr), Gtk::PACK_SHRINK);
  }
  _column.show();
}

Task<void> showUpNext(Gtk::Widget& from, AppServices& services) {
  auto* host = OverlayHost::of(from);
  if (!host) co_return;
  auto* list = Gtk::make_managed<UpNextList>(services);
  auto* sheet = Gtk::make_managed<BottomSheet>(*list, 0.75);
  setAccessibleName(*sheet, "Up next");
  Completer<void> closed;
  sheet->signalClosed().connect([closed]() mutable { closed.complete(); });
  sheet->signalGone().connect([closed]() mutable { closed.complete(); });
  host->showSheet(*sheet);
  co_await waitForClose(closed);
}

}  // namespace hv
