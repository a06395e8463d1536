// Taking a pipeline down without waiting for it.
#pragma once

#include <functional>

#include "plugins/media/gst/gst_refs.h"

namespace hv::media {

/// Takes `pipeline` to NULL and lets go of it on a thread of its own, then runs `done` (if
/// given) on the calling thread's loop. Going to NULL joins the streaming threads: a source
/// wedged in a read would otherwise hold up the loop, or a worker that reads and writes
/// files. Nothing else may use the pipeline afterwards.
void tearDownAway(ElementRef pipeline, std::function<void()> done = {});

}  // namespace hv::media
