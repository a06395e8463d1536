// A pipeline's bus, watched from the main loop.
#pragma once

#include <gst/gst.h>

#include <functional>

#include "plugins/media/gst/gst_refs.h"

namespace hv::media {

/// Calls `handler` on the loop for each message of `bus`, in the order they were posted,
/// while it lives. Messages are never handled on the posting thread. Loop thread only.
class BusWatch {
 public:
  using Handler = std::function<void(GstMessage*)>;

  BusWatch(BusRef bus, Handler handler);
  ~BusWatch();
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

 private:
  BusRef _bus;
};

}  // namespace hv::media
