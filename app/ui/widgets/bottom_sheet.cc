#include "app/ui/widgets/bottom_sheet.h"

#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

// How far the handle must be pulled down to close the sheet.
constexpr double kDragToClose = 80;
constexpr int kHandleAbove = 14;
constexpr int kHandleBelow = 10;

}  // namespace

BottomSheet::BottomSheet(Gtk::Widget& content, double heightShare)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _heightShare(heightShare) {
  get_style_context()->add_class("bottom-sheet");
  auto* handle = Gtk::make_managed<Gtk::Box>();
  handle->get_style_context()->add_class("drag-handle");
  handle->set_halign(Gtk::ALIGN_CENTER);
  // Margins, not the style's padding, which an event box does not apply: without them the
  // handle sat on the sheet's rounded top edge.
  handle->set_margin_top(kHandleAbove);
  handle->set_margin_bottom(kHandleBelow);
  _handleArea.add(*handle);
  _handleArea.get_style_context()->add_class("drag-handle-area");
  setAccessibleName(_handleArea, "Drag down to close");
  _drag = Gtk::GestureDrag::create(_handleArea);
  _drag->signal_drag_end().connect([this](double, double dy) {
    if (dy > kDragToClose) close();
  });
  pack_start(_handleArea, Gtk::PACK_SHRINK);
  pack_start(content, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

BottomSheet::~BottomSheet() {
  _gone.emit();
}

void BottomSheet::close() {
  if (_closing) return;
  // Set before emitting, so a handler that calls close again does nothing.
  _closing = true;
  _closed.emit();
}

}  // namespace hv
