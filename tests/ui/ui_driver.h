// Driving the screens like a user: finding widgets by their accessible name, pressing,
// dragging and typing with events the toolkit handles as real ones.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/ui_world.h"

namespace hv::test {

/// Every widget under `root` (itself included) whose accessible name is `name`.
std::vector<Gtk::Widget*> findAll(Gtk::Widget& root, const std::string& name);
/// The one widget named `name` that is on screen (mapped); fails the test otherwise.
Gtk::Widget& shown(Gtk::Widget& root, const std::string& name);
/// Whether a widget named `name` is on screen.
bool isShown(Gtk::Widget& root, const std::string& name);
/// Presses the button named `name`, then lets the loop run.
void press(Gtk::Widget& root, const std::string& name);

/// Sends a key press (and release) to the window, as the keyboard would.
void sendKey(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0));
/// Sends the key `times` times, handling what each press started before the next, and lets
/// the loop settle once at the end.
void sendKeys(Gtk::Window& window, guint keyval, int times,
              GdkModifierType state = GdkModifierType(0));
/// Presses `keyval` until `reached` holds, at most `limit` times; whether it held.
bool keyUntil(Gtk::Window& window, guint keyval, const std::function<bool()>& reached,
              int limit = 40, GdkModifierType state = GdkModifierType(0));
/// Sends a primary-button event at (x, y) in `widget`'s coordinates.
void sendButton(Gtk::Widget& widget, GdkEventType type, double x, double y);

/// A window of exactly `width` × `height` holding `content`, shown and laid out.
void showIn(Gtk::Window& window, Gtk::Widget& content, int width, int height);

}  // namespace hv::test
