// The screens at the sizes of car head units and small laptops: everything fits the window,
// nothing scrolls sideways, and every control meant for a finger is at least 48 × 48.
#include <gtest/gtest.h>

#include "app/ui/dialogs/web_address_dialog.h"
#include "app/ui/library/tap_target.h"
#include "app/ui/now_playing/now_playing_page.h"
#include "app/ui/shell/harmovia_app.h"
#include "app/ui/widgets/buttons.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui_library/library_fixture.h"

namespace hv::test {
namespace {

struct ScreenSize {
  int width, height;
};

// The result becomes the suffix of each test's name, so it must differ for each size and hold only
// characters that gtest accepts there: ScreenSize{800, 480} gives "800x480".
std::string nameOf(const ScreenSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

class ScreenSizesTest : public ::testing::TestWithParam<ScreenSize> {
 protected:
  // Music is already playing when the application is built, so the playing page is measured with a
  // song on it rather than empty.
  void SetUp() override {
    world.addFixtureSongs(40);
    world.playLibrary();
    app = Gtk::make_managed<HarmoviaApp>(*world.services);
    showIn(window, *app, GetParam().width, GetParam().height);
  }

  /// Where `widget` lies in the window.
  Gdk::Rectangle inWindow(Gtk::Widget& widget) {
    // The widget's own corner (0, 0) is translated, so the result is relative to the window and
    // rectangles from different parents can be compared. Only a widget that has been laid out
    // gives a meaningful answer.
    int x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    return {x, y, widget.get_allocated_width(), widget.get_allocated_height()};
  }
  // GTK enlarges a window whose content needs more room than was asked for, so any difference from
  // the requested size means that something did not fit.
  bool fitsTheWindow() {
    return window.get_allocated_width() == GetParam().width &&
           window.get_allocated_height() == GetParam().height;
  }

  NowPlayingPage& page() { return app->shell().nowPlayingPage(); }

  // Members are destroyed in reverse order: the window goes before the world, whose services the
  // application refers to.
  UiWorld world;
  Gtk::Window window;
  HarmoviaApp* app = nullptr;
};

TEST_P(ScreenSizesTest, EveryTransportControlIsInsideTheWindowAndLargeEnoughToTap) {
  ASSERT_TRUE(fitsTheWindow()) << "the window grew to " << window.get_allocated_width() << "x"
                               << window.get_allocated_height();
  TransportControls& row = app->shell().nowPlayingPage().controls();
  // Listed from left to right as they stand on screen. The neighbour checks below depend on this
  // order.
  const std::vector<Gtk::Widget*> controls = {&row.shuffle(), &row.previous(), &row.playPause(),
                                              &row.next(),    &row.upNext(),   &row.fade()};
  for (Gtk::Widget* control : controls) {
    ASSERT_TRUE(control->get_mapped());
    const Gdk::Rectangle place = inWindow(*control);
    const std::string name = accessibleName(*control);
    EXPECT_GE(place.get_x(), 0) << name;
    EXPECT_GE(place.get_y(), 0) << name;
    // The right edge is x plus width. In a window 800 wide, a control 48 wide may start at 752 at
    // the latest.
    EXPECT_LE(place.get_x() + place.get_width(), GetParam().width) << name;
    EXPECT_LE(place.get_y() + place.get_height(), GetParam().height) << name;
    EXPECT_GE(place.get_width(), 48) << name;
    EXPECT_GE(place.get_height(), 48) << name;
  }
  // Side by side, none over another, and all inside the space the row was given.
  const Gdk::Rectangle given = inWindow(app->shell().nowPlayingPage().layout());
  // Six controls make five pairs. Writing at + 1 < size() also keeps the unsigned index from
  // wrapping.
  for (std::size_t at = 0; at + 1 < controls.size(); ++at) {
    const Gdk::Rectangle left = inWindow(*controls[at]), right = inWindow(*controls[at + 1]);
    EXPECT_LE(left.get_x() + left.get_width(), right.get_x()) << accessibleName(*controls[at]);
  }
  // The pairs above show that each control ends before the next begins, so only the last one can
  // reach furthest right.
  EXPECT_LE(inWindow(*controls.back()).get_x() + inWindow(*controls.back()).get_width(),
            given.get_x() + given.get_width());
  // Down to 480 pixels of height, play stays large and no two controls touch.
  if (GetParam().height < 480) return;
  EXPECT_GE(inWindow(row.playPause()).get_width(), 64);
  for (std::size_t at = 0; at + 1 < controls.size(); ++at) {
    const Gdk::Rectangle left = inWindow(*controls[at]), right = inWindow(*controls[at + 1]);
    // A left control at x = 100 and 48 wide ends at 148, so its neighbour must start at 156 or
    // later.
    EXPECT_GE(right.get_x() - (left.get_x() + left.get_width()), 8)
        << accessibleName(*controls[at]);
  }
}

TEST_P(ScreenSizesTest, EveryDestinationFitsWithoutGrowingTheWindow) {
  for (const char* destination :
       {"Playing", "Artists", "Albums", "Genres", "Songs", "Search", "Settings"}) {
    press(*app, destination);
    EXPECT_TRUE(fitsTheWindow()) << destination << ": the window grew to "
                                 << window.get_allocated_width() << "x"
                                 << window.get_allocated_height();
    // The minimum width is asked for directly as well, since the allocated size changes only at
    // the next layout.
    int minimumWidth = 0, naturalWidth = 0;
    app->get_preferred_width(minimumWidth, naturalWidth);
    EXPECT_LE(minimumWidth, GetParam().width) << destination;
  }
}

// Buttons of every kind, switches and the rows and cards that answer a tap.
bool meantForAFinger(Gtk::Widget& widget) {
  // The casts also accept subclasses, so toggle buttons count as buttons. Gtk::Switch does not
  // derive from Gtk::Button and needs its own test.
  return dynamic_cast<Gtk::Button*>(&widget) || dynamic_cast<Gtk::Switch*>(&widget) ||
         dynamic_cast<TapTarget*>(&widget) || dynamic_cast<MiniPlayer*>(&widget);
}

// The controls under `root` on screen that are smaller than a fingertip.
std::vector<std::string> tooSmall(Gtk::Widget& root) {
  std::vector<std::string> small;
  for (auto* widget : allOf<Gtk::Widget>(root)) {
    // Pages that are not showing stay in the widget tree unmapped, and their sizes say nothing
    // about what a finger would meet.
    if (!widget->get_mapped() || !meantForAFinger(*widget)) continue;
    if (widget->get_allocated_width() < kTouchTarget ||
        widget->get_allocated_height() < kTouchTarget)
      small.push_back(accessibleName(*widget) + " (" +
                      std::to_string(widget->get_allocated_width()) + "x" +
                      std::to_string(widget->get_allocated_height()) + ")");
  }
  return small;
}

TEST_P(ScreenSizesTest, EveryControlMeantForAFingerIsAtLeastATouchTarget) {
  for (const char* destination :
       {"Playing", "Artists", "Albums", "Genres", "Songs", "Search", "Settings"}) {
    press(*app, destination);
    // The result of the wait is ignored on purpose: the comparison below repeats the check and,
    // when it fails, prints the name and size of each control that is too small.
    waitFor([&] { return tooSmall(*app).empty(); });  // laid out
    EXPECT_EQ(tooSmall(*app), std::vector<std::string>{}) << destination;
  }
  press(*app, "Playing");
  page().controls().upNext().clicked();
  settle();
  ASSERT_NE(app->topSheet(), nullptr);
  EXPECT_EQ(tooSmall(*app->topSheet()), std::vector<std::string>{}) << "up next";
  app->closeTopSheet();

  WebAddressDialog* dialog = showWebAddressDialog(*app, *world.services);
  // An unmapped dialog would pass unnoticed, because tooSmall skips whatever is not mapped.
  ASSERT_TRUE(waitFor([&] { return dialog->get_mapped(); }));
  settle();
  EXPECT_EQ(tooSmall(*dialog), std::vector<std::string>{}) << "web address dialog";
  for (const char* login : {WebAddressDialog::kUsePassword, WebAddressDialog::kUseKey}) {
    // The cast is to a reference, so a widget that is not an entry throws and fails the test
    // instead of giving a null pointer.
    dynamic_cast<Gtk::Entry&>(shown(*dialog, WebAddressDialog::kAddress))
        .set_text("sftp://pi@server/music");
    press(*dialog, login);
    waitFor([&] { return tooSmall(*dialog).empty(); });  // laid out
    EXPECT_EQ(tooSmall(*dialog), std::vector<std::string>{}) << login;
  }
  dialog->close();
  settle();
}

// Three tests at four sizes make twelve runs. The last size is the only one taller than it is
// wide.
INSTANTIATE_TEST_SUITE_P(CarScreens, ScreenSizesTest,
                         ::testing::Values(ScreenSize{800, 480}, ScreenSize{1024, 600},
                                           ScreenSize{1280, 480}, ScreenSize{720, 1280}),
                         [](const auto& param) { return nameOf(param.param); });

}  // namespace
}  // namespace hv::test
