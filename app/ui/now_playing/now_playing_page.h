// The now-playing screen: the first page of the shell.
#pragma once

#include <gtkmm.h>

#include "app/async/listeners.h"
#include "app/ui/app_services.h"
#include "app/ui/now_playing/nothing_playing.h"
#include "app/ui/now_playing/now_playing_layout.h"
#include "app/ui/now_playing/seek_bar.h"
#include "app/ui/now_playing/track_info.h"
#include "app/ui/now_playing/transport_controls.h"
#include "app/ui/widgets/cover_art.h"

namespace hv {

/// The current song's cover, details, seek bar and transport controls, laid out for the
/// space given; `NothingPlaying` while there is no current song. Keeps no playback state of
/// its own. Loop thread only.
class NowPlayingPage : public Gtk::Overlay {
 public:
  static constexpr const char* kWebAddress = "Play from a web address";

  explicit NowPlayingPage(AppServices& services);

  bool showsSong() const;
  CoverArt& cover() { return *_cover; }
  TrackInfo& info() { return *_info; }
  SeekBar& seekBar() { return *_seekBar; }
  TransportControls& controls() { return *_controls; }
  NothingPlaying& nothingPlaying() { return _nothing; }
  NowPlayingLayout& layout() { return *_layout; }

 private:
  void _follow();

  AppServices& _s;
  Gtk::Stack _body;
  NothingPlaying _nothing;
  CoverArt* _cover;
  TrackInfo* _info;
  SeekBar* _seekBar;
  TransportControls* _controls;
  NowPlayingLayout* _layout;
  Subscription _trackListener;
};

}  // namespace hv
