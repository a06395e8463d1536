/*
 * Builds a private X desktop for a test process and drives it from both ends: key, button and
 * motion events go in through XTest, and the state of the programs on it comes back through
 * AT-SPI. The constructor starts the parts in the order they depend on each other and points the
 * process's environment at them. Nothing here runs a main loop in the background, so accessibility
 * events take effect when one of the waiting or reading methods calls drain(). Focus is kept that
 * way: a listener stores the last object that gained it in `_focus`, which focused() and the
 * methods built on it then read. The waiting methods poll against a steady-clock deadline and look
 * at least once, even with a limit of zero.
 */
#include "tests/ui_hands/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// Bounds on a walk through the tree, far above any screen of the program.
constexpr int kDeepest = 80;
constexpr int kMostObjects = 20000;

// The class holds the connection as void*, which keeps Xlib and its macros out of the header.
Display* display(void* x) {
  return static_cast<Display*>(x);
}

// Takes over a reference the caller already holds and adds none, so a borrowed pointer needs
// g_object_ref first, as in onFocusEvent. A shared_ptr runs its deleter for a null pointer too,
// hence the check inside.
Accessible own(AtspiAccessible* object) {
  return Accessible(object, [](AtspiAccessible* each) {
    if (each) g_object_unref(each);
  });
}

// Handles what is pending without blocking, since the second argument is false. The bound of 1000
// turns lets the caller get back to its deadline even when events arrive as fast as they are
// handled.
void drain() {
  for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, false); ++turn) {
  }
}

// Looks for the root window property that an EWMH window manager sets. Success alone proves
// nothing: the call also succeeds for an absent property, with a count of 0, so exactly one window
// id must have come back.
bool windowManagerRuns(Display* x) {
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &after, &data) == Success &&
                     count == 1;
  if (data) XFree(data);
  return found;
}

// A non-zero detail1 means the object gained the state. Losses are ignored, so between two gains
// `_focus` still holds the earlier object.
void onFocusEvent(AtspiEvent* event, void* data) {
  auto* focus = static_cast<Accessible*>(data);
  if (event->detail1 && event->source)
    *focus = own(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
  // The callback owns the event and frees it here. The source goes with it, which is why a
  // reference of its own is taken above.
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

DesktopSession::DesktopSession(DesktopOptions options) : _options(options) {
  char pattern[] = "/tmp/harmovia-desktop-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
  _folder = pattern;

  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  // Without -noreset a client connecting just as another leaves finds no display.
  _display = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen,
                                                "-nolisten", "tcp", "-noreset"});
  // With -displayfd 1 the server picks a free number and writes it to its standard output once it
  // is ready. A line "7" makes DISPLAY ":7".
  const auto number = _display->waitForLine("", 20s);
  if (!number) throw std::runtime_error("the virtual display did not start");
  setenv("DISPLAY", (":" + *number).c_str(), 1);
  _x = XOpenDisplay(nullptr);
  if (!_x) throw std::runtime_error("cannot open the virtual display");

  // The accessibility bus of this desktop alone; its registry is started on demand by it.
  const std::string address = "unix:path=" + (_folder / "accessibility").string();
  // Must be set before atspi_init() and the listener below, or this process would talk to another
  // accessibility bus.
  setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
  _bus = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=/usr/share/defaults/at-spi2/accessibility.conf",
                               "--nofork", "--print-address=1", "--address=" + address});
  if (!_bus->waitForLine("unix:", 20s)) throw std::runtime_error("no accessibility bus");

  if (options.windowManager) {
    _windowManager = std::make_unique<ChildProcess>("/usr/bin/openbox",
                                                    std::vector<std::string>{"--sm-disable"});
    // 400 looks 25 ms apart give the window manager about 10 s. The check after the loop tells a
    // late success from running out of attempts.
    for (int attempt = 0; attempt < 400 && !windowManagerRuns(display(_x)); ++attempt)
      std::this_thread::sleep_for(25ms);
    if (!windowManagerRuns(display(_x))) throw std::runtime_error("no window manager");
  }

  atspi_init();
  // The listener keeps the address of `_focus`, so the session must stay where it is in memory and
  // the listener must go before that member does.
  _focusListener = atspi_event_listener_new(&onFocusEvent, &_focus, nullptr);
  atspi_event_listener_register(_focusListener, "object:state-changed:focused", nullptr);
}

// Takes things down against their dependencies: the listener before the `_focus` it writes to,
// AT-SPI references before the bus, the X connection before the display server. The folder goes
// last, because the bus has its socket in it.
DesktopSession::~DesktopSession() {
  if (_focusListener) {
    atspi_event_listener_deregister(_focusListener, "object:state-changed:focused", nullptr);
    g_object_unref(_focusListener);
  }
  _focus.reset();
  _windowManager.reset();
  if (_x) XCloseDisplay(display(_x));
  _bus.reset();
  _display.reset();
  // The overload with an error code reports failure without throwing, as a destructor needs.
  std::error_code ignored;
  std::filesystem::remove_all(_folder, ignored);
}

std::unique_ptr<ChildProcess> DesktopSession::start(const std::string& program,
                                                    std::vector<std::string> environment,
                                                    const std::vector<std::string>& arguments) {
  // GTK speaks to screen readers unless told not to; the test session tells it not to.
  environment.push_back("NO_AT_BRIDGE=0");
  return std::make_unique<ChildProcess>(program, arguments, environment);
}

// Xlib buffers requests. XSync sends them and waits until the server has handled them, so the
// pauses that follow start after the event and not before it. False keeps events already queued.
void DesktopSession::sync() {
  XSync(display(_x), False);
}

// Splits the combination at each '+': "shift+Tab" is cut at position 5 into "shift", which becomes
// Shift_L, and "Tab". All parts are resolved before the first press, so an unknown name throws
// without leaving a modifier held down.
void DesktopSession::key(const std::string& combination, int times) {
  std::vector<KeyCode> codes;
  size_t from = 0;
  while (true) {
    const size_t plus = combination.find('+', from);
    std::string part = combination.substr(from, plus == std::string::npos ? plus : plus - from);
    if (part == "shift") part = "Shift_L";
    if (part == "ctrl") part = "Control_L";
    if (part == "alt") part = "Alt_L";
    const KeySym sym = XStringToKeysym(part.c_str());
    // Zero stands for both failures, a name X does not know and a symbol this keyboard lacks, so
    // one check covers them.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display(_x), sym);
    if (!code) throw std::invalid_argument("no key " + part);
    codes.push_back(code);
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  for (int time = 0; time < times; ++time) {
    for (KeyCode code : codes) XTestFakeKeyEvent(display(_x), code, True, CurrentTime);
    // Releases in reverse order, so that modifiers stay down until the key they modify is up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
      XTestFakeKeyEvent(display(_x), *code, False, CurrentTime);
    sync();
    // A person types a few keys a second; the program gets a moment for each.
    std::this_thread::sleep_for(15ms);
  }
}

// Takes screen coordinates, the same that see() reports. The pauses let the program notice the
// pointer's arrival before the press, and the press before the release.
void DesktopSession::click(int x, int y) {
  XTestFakeMotionEvent(display(_x), -1, x, y, CurrentTime);
  sync();
  std::this_thread::sleep_for(30ms);
  XTestFakeButtonEvent(display(_x), 1, True, CurrentTime);
  sync();
  std::this_thread::sleep_for(30ms);
  XTestFakeButtonEvent(display(_x), 1, False, CurrentTime);
  sync();
}

void DesktopSession::wheel(int x, int y, int notches) {
  XTestFakeMotionEvent(display(_x), -1, x, y, CurrentTime);
  sync();
  std::this_thread::sleep_for(30ms);
  // X reports the wheel as buttons, 4 for up and 5 for down. So 3 notches press and release button
  // 5 three times, -2 does so with button 4 twice, and 0 merely moves the pointer.
  const unsigned button = notches > 0 ? 5 : 4;
  for (int notch = 0; notch < std::abs(notches); ++notch) {
    XTestFakeButtonEvent(display(_x), button, True, CurrentTime);
    XTestFakeButtonEvent(display(_x), button, False, CurrentTime);
    sync();
    std::this_thread::sleep_for(30ms);
  }
}

void DesktopSession::settle(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  do {
    drain();
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  drain();
}

Accessible DesktopSession::application(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    drain();
    // The desktop and its children are fetched anew each round, as the program may register at any
    // time.
    auto desktop = own(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int index = 0; index < count; ++index) {
      auto app = own(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
      if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != static_cast<guint>(pid))
        continue;
      // An application that is registered but has no window yet is passed over and looked at again
      // in the next round.
      if (atspi_accessible_get_child_count(app.get(), nullptr) > 0) return app;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

// A null object gives a default Seen. One without a component interface keeps a box of zeros, so
// its centre is 0,0 and no place to click.
Seen DesktopSession::see(AtspiAccessible* object) {
  Seen seen;
  if (!object) return seen;
  if (gchar* name = atspi_accessible_get_name(object, nullptr)) {
    seen.name = name;
    g_free(name);
  }
  if (gchar* role = atspi_accessible_get_role_name(object, nullptr)) {
    seen.role = role;
    g_free(role);
  }
  if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
    seen.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    seen.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
    seen.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
  }
  if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      // Rebuilds the whole value in the order the fields are declared. A field added to Seen must
      // be listed here as well, or it falls back to its default at this point.
      seen = Seen{seen.name,   seen.role,    box->x,        box->y,      box->width,
                  box->height, seen.focused, seen.selected, seen.showing};
      g_free(box);
    }
    g_object_unref(component);
  }
  return seen;
}

void DesktopSession::visit(const Accessible& root,
                           const std::function<bool(const Accessible&, const Seen&)>& stop) {
  if (!root) return;
  int visited = 0;
  std::function<bool(const Accessible&, int)> walk = [&](const Accessible& object,
                                                         int depth) -> bool {
    // The root counts too, so at most 20000 objects are read. False ends this branch alone, while
    // true travels up through the callers and ends the walk.
    if (++visited > kMostObjects || depth > kDeepest) return false;
    const Seen seen = see(object);
    // The root itself is not offered to `stop`. The test comes before the one for showing, so a
    // hidden object can still match although its children are not entered.
    if (depth > 0 && stop(object, seen)) return true;
    // The root and its direct children are entered whatever their state; from depth 2 on a hidden
    // object closes its branch.
    if (depth > 1 && !seen.showing) return false;
    const int count = atspi_accessible_get_child_count(object.get(), nullptr);
    for (int index = 0; index < count; ++index) {
      auto child = own(atspi_accessible_get_child_at_index(object.get(), index, nullptr));
      if (child && walk(child, depth + 1)) return true;
    }
    return false;
  };
  walk(root, 0);
}

Accessible DesktopSession::find(const Accessible& root,
                                const std::function<bool(const Seen&)>& match) {
  Accessible found;
  visit(root, [&](const Accessible& object, const Seen& seen) {
    if (match(seen)) found = object;
    return found != nullptr;
  });
  return found;
}

Accessible DesktopSession::waitFor(const Accessible& root,
                                   const std::function<bool(const Seen&)>& match,
                                   std::chrono::milliseconds limit) {
  // The deadline is checked between walks, so a slow walk through a large tree can run past the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    drain();
    if (auto found = find(root, match)) return found;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

std::optional<Seen> DesktopSession::focused() {
  drain();
  if (!_focus) return std::nullopt;
  // Reads the object afresh, so name, state and position are those of now and not of the moment
  // the focus event came.
  return see(_focus);
}

std::optional<Seen> DesktopSession::waitForFocus(const std::function<bool(const Seen&)>& match,
                                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Seen> last;
  do {
    last = focused();
    if (last && match(*last)) return last;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // After the limit this is the last object read, whether it matches or not; it is empty if no
  // focus was known.
  return last;
}

std::optional<Seen> DesktopSession::keyUntilFocused(const std::string& combination,
                                                    const std::function<bool(const Seen&)>& match,
                                                    int presses) {
  std::optional<Seen> last = focused();
  // The match is tested before the first press, so nothing is sent when the focus is already
  // there.
  for (int press = 0; press < presses && !(last && match(*last)); ++press) {
    drain();
    // Kept for comparing addresses and never dereferenced. It is taken after drain(), so a focus
    // event already waiting is not mistaken for the effect of this key.
    const AtspiAccessible* before = _focus.get();
    key(combination);
    // One key at a time: the next only once this one moved the focus (or plainly did not),
    // so a slow program is never sent past what it looks for.
    waitUntil([&] { return _focus.get() != before; }, 3s);
    last = focused();
  }
  return last;
}

bool DesktopSession::waitUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    drain();
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // One last look, so a condition that came true during the final sleep still counts.
  return condition();
}

std::vector<std::string> DesktopSession::actions(const Accessible& object) {
  std::vector<std::string> names;
  AtspiAction* action = object ? atspi_accessible_get_action_iface(object.get()) : nullptr;
  if (!action) return names;
  const int count = atspi_action_get_n_actions(action, nullptr);
  for (int index = 0; index < count; ++index)
    if (gchar* name = atspi_action_get_action_name(action, index, nullptr)) {
      names.emplace_back(name);
      g_free(name);
    }
  g_object_unref(action);
  return names;
}

// False also covers an action that was found but that AT-SPI reports as not done.
bool DesktopSession::act(const Accessible& object, const std::string& wanted) {
  const auto names = actions(object);
  for (size_t index = 0; index < names.size(); ++index) {
    if (names[index] != wanted) continue;
    AtspiAction* action = atspi_accessible_get_action_iface(object.get());
    const bool done = atspi_action_do_action(action, static_cast<int>(index), nullptr);
    g_object_unref(action);
    return done;
  }
  return false;
}

double DesktopSession::value(const Accessible& object) {
  AtspiValue* value = object ? atspi_accessible_get_value_iface(object.get()) : nullptr;
  if (!value) return -1;
  const double current = atspi_value_get_current_value(value, nullptr);
  g_object_unref(value);
  return current;
}

// The matchers capture by value because the strings passed in are often temporaries that end
// before the matcher is used.
std::function<bool(const Seen&)> named(const std::string& role, const std::string& name) {
  return [=](const Seen& seen) { return seen.role == role && seen.name == name; };
}
// The start is compared literally: "Album 1," leaves out "Album 10,", while "Song 12" takes in
// "Song 120".
std::function<bool(const Seen&)> nameStarts(const std::string& role, const std::string& start) {
  return [=](const Seen& seen) { return seen.role == role && seen.name.starts_with(start); };
}
std::function<bool(const Seen&)> nameHolds(const std::string& role, const std::string& part) {
  return [=](const Seen& seen) {
    return seen.role == role && seen.name.find(part) != std::string::npos;
  };
}

}  // namespace hv::test
