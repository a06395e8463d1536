// The current song's details on the now-playing screen.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/ui/app_services.h"

namespace hv {

/// The chips shown under a song, in order: where it lives when that is not the music
/// folders ("From the web"); its genre unless "Unknown Genre"; "Released
/// {year}" when the details have a year and the song has none; "On “{title}”" when the
/// details' release title differs from the album ignoring case; then each tag.
std::vector<std::string> songChips(const Track& song, const std::optional<SongDetails>& details);
/// The album line: the album, and " ({year})" when the song has a year.
std::string albumLine(const Track& song);

/// Title, artist (or station), album, the hold message while a song is held, and chips;
/// scrolls when it does not fit. Loop thread only.
class TrackInfo : public Gtk::ScrolledWindow {
 public:
  explicit TrackInfo(AppServices& services);

  void setTrack(TrackRef song);
  Gtk::Label& title() { return _title; }
  Gtk::Label& subtitle() { return _subtitle; }
  Gtk::Label& album() { return _album; }
  Gtk::Box& holdRow() { return _holdRow; }
  Gtk::Label& holdText() { return _holdText; }
  /// The chip texts shown.
  std::vector<std::string> chips() const { return _chipTexts; }
  Gtk::FlowBox& chipBox() { return _chips; }

 private:
  void _refresh();

  AppServices& _s;
  TrackRef _song;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label _title;
  Gtk::Label _subtitle;
  Gtk::Label _album;
  Gtk::Box _holdRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _holdText;
  Gtk::FlowBox _chips;
  std::vector<std::string> _chipTexts;
  std::vector<Subscription> _listeners;
};

}  // namespace hv
