// GTK for every test of this program, initialised once on the test session's display.
#include <gtest/gtest.h>
#include <gtkmm.h>

namespace {

class GtkEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under test-session.sh)";
    Gtk::Main::init_gtkmm_internals();
  }
};

[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new GtkEnvironment());

}  // namespace
