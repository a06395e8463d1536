// The desktop program: one window hosting the application code in the embedding's view.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/application_id.h"
#include "embedding/project.h"
#include "embedding/view.h"

namespace hv::launcher {

/// A non-unique GTK application: every start is its own process with its own window.
class MyApplication final : public Gtk::Application {
 public:
  static Glib::RefPtr<MyApplication> create();

 protected:
  MyApplication();

  bool local_command_line_vfunc(char**& arguments, int& exit_status) override;
  void on_activate() override;
  // Start-up and shut-down are the base class's own steps.

 private:
  void useTitleBar(Gtk::Window& window);

  // Every argument after the program name, for the application code.
  std::vector<std::string> _arguments;
  std::optional<embedding::Project> _project;
  std::unique_ptr<Gtk::ApplicationWindow> _window;
};

}  // namespace hv::launcher
