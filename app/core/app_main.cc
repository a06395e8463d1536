// The application library's entry point, called by the embedding once the view is realized.
#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include "app/async/diagnostic.h"
#include "app/async/glib_scheduler.h"
#include "embedding/project.h"

extern "C" __attribute__((visibility("default"))) void harmovia_app_main(
    hv::embedding::AppContext& context) {
  // Start-up holders: the loop's scheduler lives as long as the process.
  static hv::GLibScheduler scheduler;
  static hv::SchedulerScope schedulerScope(scheduler);

  hv::printDiagnostic("Application arguments: " + nlohmann::json(context.arguments).dump());

  auto* page = Gtk::make_managed<Gtk::Label>("Harmovia");
  page->show();
  context.root.add(*page);
}
