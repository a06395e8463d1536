// GTK for every UI test: initialised once, on the virtual display of the test session.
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
