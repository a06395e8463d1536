/*
 * Copies GLib's newly allocated UUID text into a string and frees the original.
 */
#include "app/platform/desktop/glib_uuid_generator.h"

#include <glib.h>

#include <memory>

namespace hv::platform {

std::string GLibUuidGenerator::v4() {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_uuid_string_random(), &g_free);
  return text.get();
}

}  // namespace hv::platform
