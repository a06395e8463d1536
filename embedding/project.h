// The project the desktop embedding runs: the application code library and its assets.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Gtk {
class Container;
}

namespace hv::platform {
class FacilityRegistry;
}

namespace hv::embedding {

/// What the application code receives when it starts inside a view.
struct AppContext {
  /// Every command-line argument after the program name, in order.
  const std::vector<std::string>& arguments;
  /// Where the application puts its pages.
  Gtk::Container& root;
  /// Facilities registered by the plugins; the application adds its own.
  platform::FacilityRegistry& facilities;
  /// The folder of the application's assets (style sheet, images).
  const std::filesystem::path& assets;
};

/// The exported entry point of the application code library, called once on the loop.
using EntryPoint = void (*)(AppContext& context);
inline constexpr const char* kEntryPointSymbol = "harmovia_app_main";

}  // namespace hv::embedding

/// Implemented by the application library.
extern "C" void harmovia_app_main(hv::embedding::AppContext& context);

namespace hv::embedding {

/// Names the application library and assets and carries the entry-point arguments.
class Project {
 public:
  Project(std::filesystem::path applicationLibrary, std::filesystem::path assets);

  /// The project of a program installed as `<dir>/program` with `<dir>/lib/<library>`.
  static Project besideProgram(const std::filesystem::path& program, const std::string& library);

  void setEntryPointArguments(std::vector<std::string> arguments) {
    _arguments = std::move(arguments);
  }
  const std::vector<std::string>& entryPointArguments() const { return _arguments; }
  const std::filesystem::path& applicationLibrary() const { return _applicationLibrary; }
  const std::filesystem::path& assets() const { return _assets; }

  /// Loads the application library and returns its entry point; raises with the loader's
  /// message when either is missing.
  EntryPoint loadEntryPoint() const;

 private:
  std::filesystem::path _applicationLibrary;
  std::filesystem::path _assets;
  std::vector<std::string> _arguments;
};

}  // namespace hv::embedding
