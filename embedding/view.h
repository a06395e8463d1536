// The view the application code lives in: a background colour and a "first-frame" signal.
#pragma once

#include <gtkmm.h>

#include "app/platform/facility_registry.h"
#include "embedding/plugin_registry.h"
#include "embedding/project.h"

namespace hv::embedding {

/// Hosts the application code of a project. Once realized it starts the application from
/// the main loop (after the plugins registered in the same turn), and emits "first-frame"
/// exactly once, when the application's first frame is ready to be shown. Loop thread only.
class View final : public Gtk::EventBox, public PluginRegistry {
 public:
  explicit View(Project& project);

  void setBackgroundColor(const Gdk::RGBA& color);
  sigc::signal<void()>& signalFirstFrame() { return _firstFrame; }
  PluginRegistry& pluginRegistry() { return *this; }
  std::unique_ptr<PluginRegistrar> registrarForPlugin(const std::string& pluginName) override;

 protected:
  void on_realize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void startApplication();
  void emitFirstFrame();

  Project& _project;
  platform::FacilityRegistry _facilities;
  Gdk::RGBA _background;
  sigc::signal<void()> _firstFrame;
  bool _started = false;
  bool _firstFrameEmitted = false;
  bool _firstDrawReported = false;
};

}  // namespace hv::embedding
