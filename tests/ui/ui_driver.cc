/*
 * Finds widgets by accessible name and feeds them synthetic GDK events, so that tests act through
 * GTK's normal event handling. Keys and pointer events are built by hand and given straight to
 * gtk_main_do_event, with no real input device involved. press is the exception: it emits a
 * button's clicked signal directly. Most helpers settle before returning, but sendButton does not,
 * so its callers do that themselves.
 */
#include "tests/ui/ui_driver.h"

#include <gtest/gtest.h>

#include "app/ui/widgets/buttons.h"

namespace hv::test {
namespace {

// Walks the tree depth first and adds a widget before its children. It uses forall, not foreach,
// because forall also visits a container's internal children. They are gathered first, so the
// recursion runs outside the C callback.
void collect(Gtk::Widget& widget, const std::string& name, std::vector<Gtk::Widget*>& found) {
  if (accessibleName(widget) == name) found.push_back(&widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    std::vector<Gtk::Widget*> children;
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child));
        },
        &children);
    for (auto* child : children) collect(*child, name, found);
  }
}

// Finds the GDK window that should receive a pointer event, and turns x and y from widget
// coordinates into that window's. Widgets such as buttons draw on their parent's window but have
// an input window of their own, recognised by its user data. With an allocation at (100, 20) and
// an input window at the same place, (5, 5) stays (5, 5); without one, it becomes (105, 25) in the
// parent window.
GdkWindow* eventWindowOf(Gtk::Widget& widget, double& x, double& y) {
  GdkWindow* parent = widget.get_window()->gobj();
  for (GList* child = gdk_window_peek_children(parent); child; child = child->next) {
    auto* window = static_cast<GdkWindow*>(child->data);
    gpointer owner = nullptr;
    gdk_window_get_user_data(window, &owner);
    if (owner == widget.gobj() && gdk_window_is_visible(window)) {
      int wx = 0, wy = 0;
      gdk_window_get_position(window, &wx, &wy);
      const auto allocation = widget.get_allocation();
      x += allocation.get_x() - wx;
      y += allocation.get_y() - wy;
      return window;
    }
  }
  const auto allocation = widget.get_allocation();
  x += allocation.get_x();
  y += allocation.get_y();
  return parent;
}

}  // namespace

std::vector<Gtk::Widget*> findAll(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> found;
  collect(root, name, found);
  return found;
}

Gtk::Widget& shown(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> mapped;
  for (auto* widget : findAll(root, name))
    if (widget->get_mapped()) mapped.push_back(widget);
  // A button's label carries the button's name too: keep the outermost.
  std::erase_if(mapped, [&](Gtk::Widget* widget) {
    for (auto* other : mapped)
      if (other != widget && widget->is_ancestor(*other)) return true;
    return false;
  });
  // Both none and several are failures, since the caller must get exactly one widget. The failure
  // is recorded with the count, and the exception then ends the test because there is no reference
  // to return.
  if (mapped.size() != 1) {
    ADD_FAILURE() << mapped.size() << " widgets named \"" << name << "\" on screen";
    throw std::runtime_error("no single widget named " + name);
  }
  return *mapped.front();
}

// Accepts any number of matches, so unlike shown it can be used to check that something is absent.
bool isShown(Gtk::Widget& root, const std::string& name) {
  for (auto* widget : findAll(root, name))
    if (widget->get_mapped()) return true;
  return false;
}

// Only mapped buttons count, so one of the same name on a hidden page does no harm. A failed
// ASSERT returns from press alone and the calling test goes on.
void press(Gtk::Widget& root, const std::string& name) {
  // A page may carry the name of the rail button that shows it: the button is meant.
  Gtk::Button* button = nullptr;
  for (auto* widget : findAll(root, name))
    if (auto* candidate = dynamic_cast<Gtk::Button*>(widget); candidate && widget->get_mapped()) {
      ASSERT_EQ(button, nullptr) << "two buttons named \"" << name << "\" on screen";
      button = candidate;
    }
  ASSERT_NE(button, nullptr) << name << " is not a button";
  button->clicked();
  settle();
}

namespace {

// Every test process shares one virtual display, where the keyboard focus goes to the window
// under the pointer: another test's window may take it at any moment. A window without the
// focus ignores where the keys move it, so each key comes after a focus-in of its own.
void giveKeyboardFocus(Gtk::Window& window) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  // The event owns its window and gdk_event_free releases it, so a reference is added here.
  // Without it, each event would take one away from the live window. The other events below do the
  // same.
  event->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void dispatchKey(Gtk::Window& window, guint keyval, GdkModifierType state) {
  giveKeyboardFocus(window);
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // GTK looks up key bindings by hardware key code as well as by key value, so the code is taken
  // from the keymap. It stays 0 for a key that the keymap does not have.
  guint16 keycode = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0)
    keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Runs what is ready now, a bounded number of times.
void runPending() {
  // The bound keeps an animation or idle handler that is always ready from holding the loop
  // forever. FALSE means that an iteration never blocks waiting for events.
  for (int step = 0; step < 1000 && g_main_context_pending(nullptr); ++step)
    g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

void sendKey(Gtk::Window& window, guint keyval, GdkModifierType state) {
  dispatchKey(window, keyval, state);
  settle();
}

// Runs only what is pending between the keys and settles once at the end, which keeps long runs
// such as 199 steps down a list short.
void sendKeys(Gtk::Window& window, guint keyval, int times, GdkModifierType state) {
  for (int press = 0; press < times; ++press) {
    dispatchKey(window, keyval, state);
    runPending();
  }
  settle();
}

// Checks before each key, so nothing is sent if the goal is already met. With a limit of 5, it
// checks before each of five keys and once more after settling, which gives the last key time to
// take effect.
bool keyUntil(Gtk::Window& window, guint keyval, const std::function<bool()>& reached, int limit,
              GdkModifierType state) {
  for (int press = 0; press < limit; ++press) {
    if (reached()) return true;
    dispatchKey(window, keyval, state);
    runPending();
  }
  settle();
  return reached();
}

void sendButton(Gtk::Widget& widget, GdkEventType type, double x, double y) {
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  // x and y are this function's own copies and are changed in place to the coordinates of the
  // window found.
  GdkWindow* window = eventWindowOf(widget, x, y);
  GdkEvent* event = gdk_event_new(type);
  // Motion and button events are separate members of the GdkEvent union, so each kind fills its
  // own. Motion is sent with the first button held, as in a drag.
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    event->motion.state = GDK_BUTTON1_MASK;
  } else {
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = GDK_BUTTON_PRIMARY;
    // The state describes the buttons just before the event: none at a press, the first button
    // already down at a release.
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  }
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void showIn(Gtk::Window& window, Gtk::Widget& content, int width, int height) {
  // Without decorations no title bar takes part in the size, so the allocation can match the
  // requested width and height exactly.
  window.set_decorated(false);
  window.set_default_size(width, height);
  window.resize(width, height);
  window.add(content);
  content.show();
  window.show();
  // The result is not used: content that needs more room keeps the window larger, and the wait
  // then ends without a match. Tests that depend on the exact size have to check it themselves.
  waitFor([&] {
    return window.get_allocated_width() == width && window.get_allocated_height() == height;
  });
  settle();
}

}  // namespace hv::test
