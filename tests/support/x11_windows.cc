/*
 * Talks to the X server directly through Xlib to list a process's windows, announce a window
 * manager and ask a window to close. Each listing or close request opens its own connection and
 * closes it on return, while the announcement keeps one open for its lifetime. All of them go
 * through openDisplay, which first replaces the process-wide error handler.
 */
#include "tests/support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace hv::test {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Other programs on the same display open and close windows while these are looked at: a
// window gone between listing and reading it is no error (Xlib's own handler would end the
// process, leaving the programs it started running).
int ignoreVanishedWindow(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  // Other errors are printed and survived; Xlib ignores the value returned.
  std::fprintf(stderr, "X error %d on request %d\n", error->error_code, error->request_code);
  return 0;
}

DisplayPtr openDisplay() {
  XSetErrorHandler(ignoreVanishedWindow);
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) throw std::runtime_error("no X display");
  return display;
}

// Reads the first number of a property. The name is looked up without creating it, so a name no
// client has used gives false, as does a property of another type, which comes back with no items.
// Xlib hands 32-bit items over as an array of unsigned long, even where that is 64 bits wide,
// hence the cast.
bool readCardinal(Display* display, Window window, const char* name, unsigned long& value) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  Atom property = XInternAtom(display, name, True);
  if (property == None ||
      XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return false;
  }
  if (count > 0) value = reinterpret_cast<unsigned long*>(data)[0];
  XFree(data);
  return count > 0;
}

std::string readTitle(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

}  // namespace

std::vector<X11WindowInfo> topLevelWindowsOf(pid_t pid) {
  DisplayPtr display = openDisplay();
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count);
  std::vector<X11WindowInfo> windows;
  for (unsigned int i = 0; i < count; ++i) {
    // Windows that set no _NET_WM_PID are skipped, as their owner cannot be told.
    unsigned long owner = 0;
    if (!readCardinal(display.get(), children[i], "_NET_WM_PID", owner) ||
        owner != static_cast<unsigned long>(pid))
      continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), children[i], &attributes)) continue;
    // GTK's own hidden leader window is 10 × 10 and never mapped; skip input-only ones.
    if (attributes.c_class != InputOutput) continue;
    windows.push_back({children[i], readTitle(display.get(), children[i]), attributes.width,
                       attributes.height, attributes.map_state == IsViewable});
  }
  if (children) XFree(children);
  return windows;
}

AnnouncedWindowManager::AnnouncedWindowManager(const std::string& name) {
  // Released from its owner because the connection must last as long as the announcement; the
  // destructor closes it.
  Display* display = openDisplay().release();
  _display = display;
  Window root = DefaultRootWindow(display);
  _checkWindow = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Window checkWindow = _checkWindow;
  // Clients follow the property from the root to the check window and expect to find the same
  // value there, which tells a live announcement from a stale one.
  for (Window window : {root, checkWindow})
    XChangeProperty(display, window, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&checkWindow), 1);
  XChangeProperty(display, checkWindow, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()),
                  static_cast<int>(name.size()));
  // Waits until the server has handled the requests, so other clients see the announcement as soon
  // as the constructor returns.
  XSync(display, False);
}

AnnouncedWindowManager::~AnnouncedWindowManager() {
  auto* display = static_cast<Display*>(_display);
  // The root's property goes first, so it does not name a destroyed window in between.
  XDeleteProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
  XDestroyWindow(display, _checkWindow);
  XCloseDisplay(display);
}

void requestClose(unsigned long window) {
  DisplayPtr display = openDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. The call does
  // not wait for that program to act on it.
  XSendEvent(display.get(), window, False, NoEventMask, &event);
  XFlush(display.get());
}

}  // namespace hv::test
