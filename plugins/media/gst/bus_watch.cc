/*
 * Ties a handler to a bus watch: the constructor installs it, dispatch forwards each message, and
 * the destructor removes it.
 */
#include "plugins/media/gst/bus_watch.h"

#include <memory>
#include <stdexcept>

namespace hv::media {
namespace {

gboolean dispatch(GstBus*, GstMessage* message, gpointer data) {
  (*static_cast<BusWatch::Handler*>(data))(message);
  return G_SOURCE_CONTINUE;
}

}  // namespace

BusWatch::BusWatch(BusRef bus, Handler handler) : _bus(std::move(bus)) {
  auto* held = new Handler(std::move(handler));
  // GLib keeps the handler alive through a dispatch that removes the watch.
  const guint id =
      gst_bus_add_watch_full(_bus.get(), G_PRIORITY_DEFAULT, dispatch, held,
                             [](gpointer data) { delete static_cast<Handler*>(data); });
  if (id == 0) {
    delete held;
    // Throwing here means the destructor never runs, so the watch already on the bus stays in
    // place.
    throw std::logic_error("the bus already has a watch");
  }
}

BusWatch::~BusWatch() {
  gst_bus_remove_watch(_bus.get());
}

}  // namespace hv::media
