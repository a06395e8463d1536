/*
 * Works out where the application library and its assets lie, then opens the library with GModule
 * and hands back its exported entry point.
 */
#include "embedding/project.h"

#include <gmodule.h>

#include <stdexcept>

namespace hv::embedding {

Project::Project(std::filesystem::path applicationLibrary, std::filesystem::path assets)
    : _applicationLibrary(std::move(applicationLibrary)), _assets(std::move(assets)) {}

Project Project::besideProgram(const std::filesystem::path& program, const std::string& library) {
  // A relative program path is taken from the working directory: `bin/app` run in /opt gives
  // /opt/bin/lib/<library> and /opt/bin/share. Symbolic links are not followed.
  const auto folder = std::filesystem::absolute(program).parent_path();
  return Project(folder / "lib" / library, folder / "share");
}

EntryPoint Project::loadEntryPoint() const {
  // The application library stays loaded for the life of the process.
  GModule* module = g_module_open(_applicationLibrary.c_str(), G_MODULE_BIND_LOCAL);
  if (!module) throw std::runtime_error(g_module_error());
  g_module_make_resident(module);
  gpointer symbol = nullptr;
  if (!g_module_symbol(module, kEntryPointSymbol, &symbol) || !symbol)
    throw std::runtime_error(g_module_error());
  return reinterpret_cast<EntryPoint>(symbol);
}

}  // namespace hv::embedding
