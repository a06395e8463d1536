// The play actions every album, artist and song offers: the options sheet and adding to
// the queue with its message.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/library/track.h"
#include "app/ui/app_services.h"

namespace hv {

/// How long the message after adding to the queue stays.
inline constexpr Duration kQueuedMessageFor = std::chrono::seconds(2);

/// "Added “{label}” to the queue" for one song, else "Added {label} ({count} songs) to the
/// queue".
std::string queuedMessage(const std::string& label, int count);

/// Hands `tracks` to the engine's queue and, once it took them, shows `queuedMessage` in
/// the message bar of the screen `context` is on (replacing the one shown). Returns at
/// once; the message is dropped when that screen went meanwhile.
void queueTracks(Gtk::Widget& context, AppServices& services, std::vector<TrackRef> tracks,
                 const std::string& label);

/// Opens a sheet over the screen `context` is on with `title` and the rows "Play",
/// "Shuffle" and "Add to queue"; each closes the sheet, then acts on `tracks`.
void showPlayOptions(Gtk::Widget& context, AppServices& services, const std::string& title,
                     std::vector<TrackRef> tracks);

}  // namespace hv
