// Native plugins register their platform facilities through a registrar.
#pragma once

#include <memory>
#include <string>

namespace Gtk {
class Widget;
}

namespace hv::platform {
class FacilityRegistry;
}

namespace hv::embedding {

/// Handed to one plugin for its registration, then released.
class PluginRegistrar {
 public:
  PluginRegistrar(std::string pluginName, Gtk::Widget& view, platform::FacilityRegistry& facilities)
      : _pluginName(std::move(pluginName)), _view(view), _facilities(facilities) {}

  const std::string& pluginName() const { return _pluginName; }
  /// The view the plugin serves (for dialogs' parent window, say).
  Gtk::Widget& view() const { return _view; }
  platform::FacilityRegistry& facilities() const { return _facilities; }

 private:
  std::string _pluginName;
  Gtk::Widget& _view;
  platform::FacilityRegistry& _facilities;
};

/// Gives out registrars by plugin name.
class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;
  virtual std::unique_ptr<PluginRegistrar> registrarForPlugin(const std::string& pluginName) = 0;
};

}  // namespace hv::embedding
