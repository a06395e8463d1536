// One song in a list: its cover or number, title, artist and album, length, and a button
// that adds it to the queue.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "app/async/listeners.h"
#include "app/library/track.h"
#include "app/ui/app_services.h"
#include "app/ui/library/tap_target.h"

namespace hv {

/// Follows the engine's current song: the current row shows its title bold in the primary
/// colour, and an equaliser icon in place of its number. Tap runs `onTap`; long press
/// opens the play options of the one song. Loop thread only.
class TrackTile : public TapTarget {
 public:
  TrackTile(AppServices& services, TrackRef track, std::function<void()> onTap,
            std::optional<int> number = std::nullopt);
  ~TrackTile() override;

  const TrackRef& track() const { return _track; }
  const std::optional<int>& number() const { return _number; }
  bool isCurrent() const { return _current; }

 protected:
  void onTap() override;
  void onLongPress() override;

 private:
  void _followCurrent();

  AppServices& _s;
  TrackRef _track;
  std::function<void()> _onTap;
  std::optional<int> _number;
  bool _current = false;
  Gtk::Label* _title = nullptr;
  Gtk::Label* _numberLabel = nullptr;
  Gtk::Image* _playing = nullptr;
  Subscription _nowPlaying;
};

}  // namespace hv
