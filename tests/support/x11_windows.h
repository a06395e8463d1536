// Looking at a program's windows on the X display, as a user or window manager would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv::test {

struct X11WindowInfo {
  unsigned long id = 0;
  std::string title;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

/// The top-level windows of process `pid` (by _NET_WM_PID) on the current display.
std::vector<X11WindowInfo> topLevelWindowsOf(pid_t pid);
/// Announces a window manager of the given name on the display's root window for its
/// lifetime (what a running window manager publishes), without managing any window.
class AnnouncedWindowManager {
 public:
  explicit AnnouncedWindowManager(const std::string& name);
  ~AnnouncedWindowManager();
  AnnouncedWindowManager(const AnnouncedWindowManager&) = delete;
  AnnouncedWindowManager& operator=(const AnnouncedWindowManager&) = delete;

 private:
  void* _display;
  unsigned long _checkWindow;
};

/// Asks a window to close, as the close button of a window manager does.
void requestClose(unsigned long window);

}  // namespace hv::test
