/*
 * Offers the play actions for a set of songs, either from a sheet of three rows or by a direct
 * call that adds to the queue. Work on the player is spawned, so the click handlers return without
 * waiting for it. Both ways of adding go through `queueTracks`, which has a coroutine report the
 * result once the player has answered.
 */
#include "app/ui/library/play_options.h"

#include <algorithm>
#include <memory>

#include "app/ui/widgets/bottom_sheet.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"
#include "app/ui/widgets/overlay_host.h"

namespace hv {
namespace {

// The message is shown through a slot tied to the host: it is emptied when the host goes
// while the engine still works, so nothing touches a destroyed screen.
Task<void> addThenTell(AppServices& services, std::vector<TrackRef> tracks, std::string label,
                       sigc::slot<void(std::string)> tell) {
  // Songs, label and slot are held by value, since the coroutine goes on after its caller
  // returned. `services` is a reference and must outlive it.
  auto adding = services.player.addToQueue(std::move(tracks));
  const int count = co_await std::move(adding);
  // When nothing was added, no message is shown.
  if (count > 0) tell(queuedMessage(label, count));
}

Gtk::Button* optionRow(const std::string& iconName, const std::string& text) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 20);
  row->pack_start(*icon(iconName, 28), Gtk::PACK_SHRINK);
  auto* words = label(text);
  words->set_xalign(0);
  row->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
  row->show();
  button->add(*row);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_focus_on_click(false);
  button->set_size_request(-1, 64);
  button->get_style_context()->add_class("option-row");
  // The button holds a box rather than a plain label, so its name is set explicitly.
  setAccessibleName(*button, text);
  button->show();
  return button;
}

}  // namespace

std::string queuedMessage(const std::string& label, int count) {
  if (count == 1) return "Added \u201c" + label + "\u201d to the queue";
  // A negative count is raised to 0 first, as the cast to an unsigned size would turn it into a
  // huge number.
  return "Added " + label + " (" + songCount(static_cast<std::size_t>(std::max(0, count))) +
         ") to the queue";
}

void queueTracks(Gtk::Widget& context, AppServices& services, std::vector<TrackRef> tracks,
                 const std::string& label) {
  if (tracks.empty()) return;
  // Does nothing by default, so the songs are still added when `context` is on no host.
  sigc::slot<void(std::string)> tell = [](const std::string&) {};
  if (auto* host = OverlayHost::of(context))
    tell = sigc::track_obj(
        [host](const std::string& message) { host->messageBar().show(message, kQueuedMessageFor); },
        *host);
  spawn(addThenTell(services, std::move(tracks), label, std::move(tell)), "add to queue");
}

void showPlayOptions(Gtk::Widget& context, AppServices& services, const std::string& title,
                     std::vector<TrackRef> tracks) {
  auto* host = OverlayHost::of(context);
  // Leaves before any widget is made, so there is nothing to free.
  if (!host || tracks.empty()) return;
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  content->set_margin_start(16);
  content->set_margin_end(16);
  content->set_margin_bottom(24);
  auto* heading = label(title, "headline");
  heading->set_xalign(0);
  heading->set_ellipsize(Pango::ELLIPSIZE_END);
  heading->set_margin_start(8);
  heading->set_margin_bottom(12);
  content->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* sheet = Gtk::make_managed<BottomSheet>(*content, 0.5);
  setAccessibleName(*sheet, "Options for " + title);

  // The songs are shared by the three rows and outlive the sheet in the engine.
  auto songs = std::make_shared<const std::vector<TrackRef>>(std::move(tracks));
  auto* play = optionRow("media-playback-start-symbolic", "Play");
  // The handler shares the songs but holds `services` by reference, which must therefore outlive
  // the sheet.
  play->signal_clicked().connect([sheet, songs, &services] {
    sheet->close();
    spawn(services.player.playTracks(*songs), "play");
  });
  auto* shuffle = optionRow("media-playlist-shuffle-symbolic", "Shuffle");
  shuffle->signal_clicked().connect([sheet, songs, &services] {
    sheet->close();
    spawn(services.player.playTracks(*songs, true), "shuffle");
  });
  auto* queue = optionRow("list-add-symbolic", "Add to queue");
  // `title` is copied into the handler, because the caller's string may be gone by the time of the
  // click.
  queue->signal_clicked().connect([sheet, songs, title, &services] {
    sheet->close();
    queueTracks(*sheet, services, *songs, title);
  });
  for (auto* row : {play, shuffle, queue}) content->pack_start(*row, Gtk::PACK_SHRINK);
  content->show();
  host->showSheet(*sheet);
}

}  // namespace hv
