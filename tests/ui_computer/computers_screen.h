// What the tests of the music servers section and the pairing page share: the settings page
// in its destination's navigator, on the fixture services with the paired computers of a
// `ComputersWorld`, and the section's status checks on a clock of the test's own.
#pragma once

#include <gtest/gtest.h>

#include "app/async/virtual_scheduler.h"
#include "app/ui/settings/add_server_page.h"
#include "app/ui/settings/music_servers_section.h"
#include "app/ui/settings/settings_page.h"
#include "app/ui/theme.h"
#include "app/ui/widgets/navigator.h"
#include "app/ui/widgets/overlay_host.h"
#include "tests/support/loop.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui_computer/computers_world.h"
#include "tests/ui_library/library_fixture.h"

namespace hv::test {

class ComputersScreenTest : public ::testing::Test {
 protected:
  static constexpr const char* kDeviceName = "Car dashboard";

  void SetUp() override { installTheme(Gdk::Screen::get_default()); }
  /// The checks of the computers' states the section started end before the registry goes.
  void TearDown() override { settle(); }

  /// Shows the settings page; from here on the section checks the computers.
  void showSettings() {
    world.settings->musicServers = &computers.servers();
    world.settings->deviceName = [] { return std::string(kDeviceName); };
    Gtk::Widget* page = nullptr;
    {
      SchedulerScope checksClock(clock);
      page = makeSettingsPage(*world.settings);
    }
    navigator = Gtk::make_managed<Navigator>(*page);
    host = Gtk::make_managed<OverlayHost>();
    host->get_style_context()->add_class("harmovia");
    host->add(*navigator);
    navigator->show();
    host->show();
    showIn(window, *host, 1000, 900);
  }

  MusicServersSection& section() {
    auto found = allOf<MusicServersSection>(*host);
    if (found.size() != 1) throw std::runtime_error("no single music servers section");
    return *found.front();
  }
  /// The row of the computer named `name`.
  ServerRow& row(const std::string& name) {
    for (auto* each : section().rows())
      if (each->server().name == name) return *each;
    throw std::runtime_error("no row for " + name);
  }
  Gtk::Button& button(Gtk::Widget& root, const std::string& name) {
    for (auto* widget : findAll(root, name))
      if (auto* found = dynamic_cast<Gtk::Button*>(widget)) return *found;
    throw std::runtime_error("no button named " + name);
  }
  /// The pairing page, when it is the page shown.
  AddServerPage* pairingPage() { return dynamic_cast<AddServerPage*>(&navigator->top()); }

  /// Waits until the message bar says `text`.
  bool says(const std::string& text) {
    return waitFor([&] { return host->messageBar().message() == text; });
  }
  /// The colour `widget` is drawn in: its background when `background`, else its text.
  static Gdk::RGBA colourOf(Gtk::Widget& widget, bool background) {
    GdkRGBA* colour = nullptr;
    auto* style = widget.get_style_context()->gobj();
    gtk_style_context_get(style, gtk_style_context_get_state(style),
                          background ? "background-color" : "color", &colour, nullptr);
    Gdk::RGBA result(colour);
    gdk_rgba_free(colour);
    return result;
  }

  // The theme's colours that carry meaning here.
  const Gdk::RGBA kPrimary{"#FFB020"};
  const Gdk::RGBA kError{"#FFB4AB"};
  const Gdk::RGBA kOutline{"#4A515C"};
  const Gdk::RGBA kOnline{"#4CAF50"};

  UiWorld world;
  ComputersWorld computers{*world.library};
  VirtualScheduler clock;
  Gtk::Window window;
  OverlayHost* host = nullptr;
  Navigator* navigator = nullptr;
};

}  // namespace hv::test
