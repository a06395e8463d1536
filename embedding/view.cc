#include "embedding/view.h"

#include <cstdio>

namespace hv::embedding {
namespace {

void printLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Piped output is block-buffered, so without the flush a reading process would get the line
  // late.
  std::fflush(stdout);
}

}  // namespace

View::View(Project& project) : _project(project), _background("#000000") {
  set_app_paintable(true);
  // A container that takes the focus itself keeps it: Tab and the arrows would stop
  // here instead of reaching the application's controls.
  set_can_focus(false);
}

void View::setBackgroundColor(const Gdk::RGBA& color) {
  _background = color;
  queue_draw();
}

std::unique_ptr<PluginRegistrar> View::registrarForPlugin(const std::string& pluginName) {
  return std::make_unique<PluginRegistrar>(pluginName, *this, _facilities);
}

void View::on_realize() {
  Gtk::EventBox::on_realize();
  // GTK can unrealize and realize a widget again; the application must not start twice.
  if (_started) return;
  _started = true;
  // From the loop, so the plugins registered right after realizing are in place first.
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &View::startApplication),
                                   Glib::PRIORITY_DEFAULT);
}

void View::startApplication() {
  try {
    EntryPoint entryPoint = _project.loadEntryPoint();
    // The context lives only for this call, so the application may keep what it refers to but not
    // the context itself.
    AppContext context{_project.entryPointArguments(), *this, _facilities, _project.assets()};
    entryPoint(context);
  } catch (const std::exception& error) {
    printLine(std::string("Could not start the application: ") + error.what());
  }
  // After GTK has sized and laid out what the application built.
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &View::emitFirstFrame), Glib::PRIORITY_LOW);
}

void View::emitFirstFrame() {
  if (_firstFrameEmitted) return;
  _firstFrameEmitted = true;
  _firstFrame.emit();
}

bool View::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Background first, because the base class draws the children over it.
  Gdk::Cairo::set_source_rgba(cr, _background);
  cr->paint();
  Gtk::EventBox::on_draw(cr);
  if (!_firstDrawReported) {
    _firstDrawReported = true;
    printLine("First frame drawn");
  }
  return true;
}

}  // namespace hv::embedding
