// "Play", "Shuffle" and "Add to queue" for a whole list, with its song count.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/library/track.h"
#include "app/ui/app_services.h"

namespace hv {

/// The songs of a list, shared with the engine-bound actions rather than copied per row.
using TrackList = std::shared_ptr<const std::vector<TrackRef>>;

/// Wraps onto more lines when narrow. Loop thread only.
class PlayButtonsRow : public Gtk::FlowBox {
 public:
  PlayButtonsRow(AppServices& services, TrackList tracks, std::string label);

  void setTracks(TrackList tracks);
  const TrackList& tracks() const { return _tracks; }

 private:
  AppServices& _s;
  TrackList _tracks;
  std::string _label;
  Gtk::Label* _count = nullptr;
};

}  // namespace hv
