/*
 * Shows the player's queue and the songs after it in a bottom sheet, and lets the user play,
 * remove or clear them. showUpNext puts an UpNextList in the sheet and waits until it closes.
 * Queued rows are made through a callback given to the lazy list, while the songs that follow sit
 * in rows kept in the footer. Changes in the player are gathered into one idle refresh that writes
 * new songs into the existing rows, so a row can lag behind the player for a moment, and a tap
 * checks its song before playing.
 */
#include "app/ui/now_playing/up_next_sheet.h"

#include "app/async/completer.h"
#include "app/ui/widgets/bottom_sheet.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/overlay_host.h"

namespace hv {
namespace {

constexpr int kQueuedCover = 48;
constexpr int kComingCover = 40;
constexpr int kCoverRadius = 8;

// The completer is taken by value, so the coroutine frame holds its own copy while it is
// suspended.
Task<void> waitForClose(Completer<void> closed) {
  co_await closed;
}

}  // namespace

// The cover is given the song before the body moves it into setSong, which has to come last
// because it fills the labels and the accessible name.
UpNextRow::UpNextRow(AppServices& services, TrackRef song, int position, int coverPixels,
                     bool removable)
    : _s(services),
      _queued(removable),
      _cover(services.pictures, song, coverPixels, kCoverRadius, false) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  row->get_style_context()->add_class("song-row");
  row->set_margin_start(20);
  row->set_margin_end(20);
  row->set_margin_top(4);
  row->set_margin_bottom(4);
  add(*row);
  row->pack_start(_cover, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  text->set_valign(Gtk::ALIGN_CENTER);
  _artist.get_style_context()->add_class("secondary");
  for (auto* line : {&_title, &_artist}) {
    line->set_xalign(0);
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_single_line_mode(true);
    text->pack_start(*line, Gtk::PACK_SHRINK);
  }
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  if (removable) {
    _remove = iconButton("window-close-symbolic", 24, kRemove);
    _remove->set_valign(Gtk::ALIGN_CENTER);
    // Reads _position at the time of the click, so the button follows the place last given by
    // setSong.
    _remove->signal_clicked().connect([this] { _s.player.removeFromQueue(_position); });
    row->pack_start(*_remove, Gtk::PACK_SHRINK);
  }
  setSong(std::move(song), position);
  show_all();
}

// GTK offers a key to the focused widget first and then to its parents, so keys the remove button
// leaves unused arrive here too. Rows without that button, and keys held with Control, Shift or
// Alt, go straight to the base class.
bool UpNextRow::on_key_press_event(GdkEventKey* event) {
  if (!_remove || (event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)) != 0)
    return TapTarget::on_key_press_event(event);
  // The row takes the focus for the song, so its button is one arrow away.
  switch (event->keyval) {
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
    case GDK_KEY_BackSpace:
      _s.player.removeFromQueue(_position);
      return true;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      // Right acts only from the row itself and Left only from its button; in other cases the base
      // class gets the key.
      if (!has_focus()) break;
      _remove->grab_focus();
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      if (!_remove->has_focus()) break;
      grab_focus();
      return true;
    default:
      break;
  }
  return TapTarget::on_key_press_event(event);
}

void UpNextRow::onTap() {
  // Only while the row still shows the song at its place: the list may have moved on
  // since it was drawn.
  if (_queued) {
    const auto& queued = _s.player.upNext.value();
    // The range is tested before the song is read. If the queue has shrunk to two songs, a row at
    // position 2 fails 2 < 2 and the tap does nothing. _position counts within the queue here and
    // within upcoming() in the other branch.
    if (_position < static_cast<int>(queued.size()) && queued[_position] == _song)
      spawn(_s.player.skipToQueued(_position), "play a queued song");
  } else {
    const auto coming = _s.player.upcoming();
    if (_position < static_cast<int>(coming.size()) && coming[_position] == _song)
      spawn(_s.player.skipToUpcoming(_position), "play a song ahead");
  }
}

// The position is stored before the early return, since removal and taps use it even when the song
// is the same. The return spares an unchanged row from setting its cover and texts again.
void UpNextRow::setSong(TrackRef song, int position) {
  _position = position;
  if (song == _song) return;
  _song = std::move(song);
  _cover.setTrack(_song);
  _title.set_text(_song->title());
  _artist.set_text(_song->artist());
  setAccessibleName(*this, _song->title() + ", " + _song->artist());
}

// Header and footer have to be made before _refresh, which uses their widgets without testing the
// pointers. The first _refresh runs at once, so the list does not wait for a change in the player
// to show its texts and the songs that follow.
UpNextList::UpNextList(AppServices& services) : _s(services) {
  get_style_context()->add_class("up-next");
  setHeader(_makeHeader());
  setFooter(_makeFooter());
  showList(static_cast<int>(_s.player.upNext.value().size()),
           [this](int index, int) { return _makeQueuedRow(index); });
  _listeners.push_back(
      _s.player.upNext.subscribe([this](const std::vector<TrackRef>&) { _refreshSoon(); }));
  _listeners.push_back(_s.player.nowPlaying.addListener([this] { _refreshSoon(); }));
  _refresh();
  show();
}

Gtk::Widget* UpNextList::_makeHeader() {
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  heading->set_margin_start(20);
  heading->set_margin_end(12);
  heading->set_margin_bottom(8);
  auto* title = label(kTitle, "headline");
  title->set_xalign(0);
  heading->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  _close = iconButton("window-close-symbolic", 24, kClose);
  _close->set_valign(Gtk::ALIGN_CENTER);
  _close->signal_clicked().connect([this] {
    if (auto* host = OverlayHost::of(*this)) host->closeTopSheet();
  });
  heading->pack_end(*_close, Gtk::PACK_SHRINK);
  _clear = labelButton("edit-clear-all-symbolic", kClear, false);
  // Keeps the show_all below from revealing the button; _refresh shows it only while something is
  // queued.
  _clear->set_no_show_all(true);
  _clear->signal_clicked().connect([this] { _s.player.clearQueue(); });
  // Packed from the end after the close button, so it stands to the left of it.
  heading->pack_end(*_clear, Gtk::PACK_SHRINK);
  header->pack_start(*heading, Gtk::PACK_SHRINK);

  _nothingQueued = label(kNothingQueued, "secondary");
  _nothingQueued->set_no_show_all(true);
  _nothingQueued->set_line_wrap(true);
  _nothingQueued->set_xalign(0);
  _nothingQueued->set_margin_start(20);
  _nothingQueued->set_margin_end(20);
  _nothingQueued->set_margin_bottom(8);
  header->pack_start(*_nothingQueued, Gtk::PACK_SHRINK);
  header->show_all();
  return header;
}

Gtk::Widget* UpNextList::_makeFooter() {
  _footer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  _footer->set_margin_bottom(16);
  auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  divider->get_style_context()->add_class("divider");
  divider->set_margin_top(8);
  divider->set_margin_bottom(8);
  _footer->pack_start(*divider, Gtk::PACK_SHRINK);
  _then = label(kPlayingNext, "secondary");
  _then->set_xalign(0);
  _then->set_margin_start(20);
  _footer->pack_start(*_then, Gtk::PACK_SHRINK);
  _footer->show_all();
  // Set only after show_all, which would otherwise skip the footer and leave its children hidden.
  // From here on, a show_all from above reveals neither an empty footer nor the spare rows in it.
  _footer->set_no_show_all(true);
  return _footer;
}

// The index has to lie within the queue as it is now: at() throws for any other.
UpNextRow* UpNextList::_makeQueuedRow(int index) {
  return Gtk::make_managed<UpNextRow>(_s, _s.player.upNext.value().at(index), index, kQueuedCover,
                                      true);
}

UpNextRow* UpNextList::queuedRow(int index) const {
  return dynamic_cast<UpNextRow*>(itemWidget(index));
}

// Several changes before the loop is idle end in one refresh: the first sets the flag and the rest
// return.
void UpNextList::_refreshSoon() {
  // Not inside the click of a row's own button, which the refresh may take away.
  if (_refreshPending) return;
  _refreshPending = true;
  // Bound to the list, so it goes with it.
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &UpNextList::_runPendingRefresh));
}

void UpNextList::_runPendingRefresh() {
  // Cleared before the refresh, so a change reported while it runs schedules another one instead
  // of being lost.
  _refreshPending = false;
  _refresh();
}

void UpNextList::_refresh() {
  const std::vector<TrackRef>& queued = _s.player.upNext.value();
  const int count = static_cast<int>(queued.size());
  _clear->set_visible(count > 0);
  _nothingQueued->set_visible(count == 0);
  // Comes before the loop, which reads queued[index] unchecked and relies on the made rows being
  // within the new count.
  setCount(count);
  for (const auto& [index, widget] : madeItems())
    static_cast<UpNextRow*>(widget)->setSong(queued[index], index);

  const std::vector<TrackRef> coming = _s.player.upcoming();
  _then->set_text(count == 0 ? kPlayingNext : kThenContinuing);
  // Rows are kept and reused, and made only when there are too few. Going from 3 songs to 5 makes
  // two rows; going on to 2 hides the last three, which stay in _coming for later. As `at` rises
  // by one from 0, comparing it with the size is enough to know when a row is lacking.
  for (std::size_t at = 0; at < coming.size(); ++at) {
    if (at == _coming.size()) {
      auto* row =
          Gtk::make_managed<UpNextRow>(_s, coming[at], static_cast<int>(at), kComingCover, false);
      _footer->pack_start(*row, Gtk::PACK_SHRINK);
      _coming.push_back(row);
    }
    _coming[at]->setSong(coming[at], static_cast<int>(at));
    _coming[at]->show();
  }
  for (std::size_t at = coming.size(); at < _coming.size(); ++at) _coming[at]->hide();
  // Hides the divider and heading as well when no song follows.
  _footer->set_visible(!coming.empty());
}

// Completes at once, showing nothing, when `from` has no overlay host. `from` is used only before
// the wait, so it need not outlive the sheet.
Task<void> showUpNext(Gtk::Widget& from, AppServices& services) {
  auto* host = OverlayHost::of(from);
  if (!host) co_return;
  auto* list = Gtk::make_managed<UpNextList>(services);
  auto* sheet = Gtk::make_managed<BottomSheet>(*list, 0.75);
  setAccessibleName(*sheet, UpNextList::kTitle);
  Completer<void> closed;
  // Each handler holds a copy of the completer, and either signal ends the wait below.
  sheet->signalClosed().connect([closed]() mutable { closed.complete(); });
  sheet->signalGone().connect([closed]() mutable { closed.complete(); });
  host->showSheet(*sheet);
  // Comes after showSheet, because a widget can take the focus only once it is inside a window.
  list->closeButton().grab_focus();
  co_await waitForClose(closed);
}

}  // namespace hv
