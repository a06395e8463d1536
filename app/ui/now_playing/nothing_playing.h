// The now-playing screen before anything has played.
#pragma once

#include <gtkmm.h>

#include "app/async/listeners.h"
#include "app/ui/app_services.h"

namespace hv {

class EmptyLibrary;

/// "{n} songs ready" with "Shuffle all" and "Play from a web address"; the empty-library
/// view while there are no songs. Follows the library. Loop thread only.
class NothingPlaying : public Gtk::Stack {
 public:
  explicit NothingPlaying(AppServices& services);

  /// "{n} songs ready", "1 song ready".
  static std::string readyText(std::size_t songs);
  Gtk::Label& readyLabel() { return _ready; }

 private:
  void _follow();

  AppServices& _s;
  Gtk::Box _ready_box{Gtk::ORIENTATION_VERTICAL, 20};
  Gtk::Label _ready;
  EmptyLibrary* _empty;
  Subscription _libraryListener;
};

}  // namespace hv
