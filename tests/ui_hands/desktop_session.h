// A desktop of a test's own: a virtual display of a chosen size, a window manager if
// wanted, an accessibility bus, real X input through XTest, and what a screen reader
// reads of a program through AT-SPI.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace hv::test {

/// What AT-SPI tells of one accessible object, read at once.
struct Seen {
  std::string name;
  std::string role;
  int x = 0, y = 0, width = 0, height = 0;
  bool focused = false;
  bool selected = false;
  bool showing = false;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};

/// An owned reference to an AT-SPI object.
using Accessible = std::shared_ptr<AtspiAccessible>;

struct DesktopOptions {
  int width = 1280;
  int height = 720;
  bool windowManager = true;
};

/// Everything lives as long as the object. The process's own DISPLAY and accessibility bus
/// are pointed at this desktop, so one test process holds one of these at a time.
class DesktopSession {
 public:
  explicit DesktopSession(DesktopOptions options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  /// Starts `program` on this desktop, readable through AT-SPI.
  std::unique_ptr<ChildProcess> start(const std::string& program,
                                      std::vector<std::string> environment = {},
                                      const std::vector<std::string>& arguments = {});

  /// Presses and releases keys: "Tab", "shift+Tab", "ctrl+Tab", "Return"… `times` over.
  void key(const std::string& combination, int times = 1);
  void click(int x, int y);
  /// Turns the wheel over a point: positive notches scroll down.
  void wheel(int x, int y, int notches);

  /// The accessible application of process `pid`, once it is there (none after `limit`).
  Accessible application(pid_t pid, std::chrono::milliseconds limit);
  /// Calls `stop` on each object under `root`, depth first, until it gives true; only
  /// objects that are showing are entered.
  static void visit(const Accessible& root,
                    const std::function<bool(const Accessible&, const Seen&)>& stop);
  /// The first object under `root`, depth first, for which `match` holds; only objects
  /// that are showing are entered.
  static Accessible find(const Accessible& root, const std::function<bool(const Seen&)>& match);
  /// Looks again and again until found or `limit` passes.
  Accessible waitFor(const Accessible& root, const std::function<bool(const Seen&)>& match,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// The object that has the keyboard focus now, if any, as the last focus event said.
  std::optional<Seen> focused();
  /// Waits until the focused object matches; gives what was focused last.
  std::optional<Seen> waitForFocus(const std::function<bool(const Seen&)>& match,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// Presses `combination` until the focused object matches, at most `presses` times.
  std::optional<Seen> keyUntilFocused(const std::string& combination,
                                      const std::function<bool(const Seen&)>& match, int presses);
  /// Waits, reading the accessibility bus meanwhile, until `condition` holds.
  bool waitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// Runs the named action of an object ("click", "activate", "press"); false if it has none.
  static bool act(const Accessible& object, const std::string& action);
  static std::vector<std::string> actions(const Accessible& object);
  /// The current value of a slider or progress bar; -1 for an object without one.
  static double value(const Accessible& object);
  static Seen see(AtspiAccessible* object);
  static Seen see(const Accessible& object) { return see(object.get()); }
  /// Gives the accessibility bus's messages a moment to arrive.
  void settle(std::chrono::milliseconds pause = std::chrono::milliseconds(100));

 private:
  void sync();

  DesktopOptions _options;
  std::filesystem::path _folder;
  std::unique_ptr<ChildProcess> _display;
  std::unique_ptr<ChildProcess> _bus;
  std::unique_ptr<ChildProcess> _windowManager;
  void* _x = nullptr;
  AtspiEventListener* _focusListener = nullptr;
  Accessible _focus;
};

/// Matchers for `find`: role and name, or a name that starts with or holds a text.
std::function<bool(const Seen&)> named(const std::string& role, const std::string& name);
std::function<bool(const Seen&)> nameStarts(const std::string& role, const std::string& start);
std::function<bool(const Seen&)> nameHolds(const std::string& role, const std::string& part);

}  // namespace hv::test
