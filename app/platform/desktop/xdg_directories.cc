/*
 * Builds the application's folders from the base folders GLib reports; only the data folder is
 * created here.
 */
#include "app/platform/desktop/xdg_directories.h"

#include <glib.h>

namespace hv::platform {

std::filesystem::path XdgDirectories::applicationSupport() const {
  auto folder = std::filesystem::path(g_get_user_data_dir()) / kApplicationId;
  std::error_code ignored;
  // A failure is not reported here; the caller meets it on using the folder.
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path XdgDirectories::temporary() const {
  return g_get_tmp_dir();
}

std::filesystem::path XdgDirectories::configurationFolder() {
  return std::filesystem::path(g_get_user_config_dir()) / kApplicationId;
}

}  // namespace hv::platform
