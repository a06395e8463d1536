// The application library's entry point, called by the embedding once the view is realized.
#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include "app/async/diagnostic.h"
#include "app/async/glib_scheduler.h"
#include "app/core/desktop_facilities.h"
#include "app/core/start_up.h"
#include "app/desktop/desktop_host_channel.h"
#include "app/library/file_names.h"
#include "embedding/project.h"

namespace {

hv::Task<void> startOrExplain(hv::StartUpContext context) {
  try {
    co_await hv::startUp(context);
  } catch (const std::exception& error) {
    hv::printDiagnostic(std::string("Start-up failed: ") + error.what());
    auto* message = Gtk::make_managed<Gtk::Label>(error.what());
    message->show();
    if (auto* child = dynamic_cast<Gtk::Bin&>(context.root).get_child())
      context.root.remove(*child);
    context.root.add(*message);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void harmovia_app_main(
    hv::embedding::AppContext& context) {
  // Start-up holders: the loop's scheduler outlives everything, also the static
  // destructors at exit, since background workers may still hand results to it then.
  [[maybe_unused]] static auto* loopScope = new hv::SchedulerScope(*new hv::GLibScheduler());

  // File names given to us need not be UTF-8: shown with a replacement, never refused.
  // Passwords written into addresses stay out of the output, which others may read.
  nlohmann::json shown = nlohmann::json::array();
  for (const auto& argument : context.arguments) shown.push_back(hv::withPasswordsHidden(argument));
  hv::printDiagnostic("Application arguments: " +
                      shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  hv::registerDesktopFacilities(context.facilities);
  // What the program was started to open, handed out when the shell asks for it.
  if (auto channel = std::dynamic_pointer_cast<hv::DesktopHostChannel>(
          context.facilities.find<hv::platform::HostMessageChannel>()))
    channel->setArguments(context.arguments);
  hv::spawn(startOrExplain({context.facilities, context.root}), "start-up");
}
