// The layer over the whole interface where bottom sheets and the message bar appear.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/ui/widgets/bottom_sheet.h"
#include "app/ui/widgets/message_bar.h"

namespace hv {

/// Holds the interface as its main child, with the message bar and any open sheets over
/// it. Screens find it from any of their widgets with `of`. Loop thread only.
class OverlayHost : public Gtk::Overlay {
 public:
  /// Sheets are at most this wide, centred, so they stay readable on wide windows.
  static constexpr int kMaxSheetWidth = 900;

  OverlayHost();
  ~OverlayHost() override;

  /// The host `widget` is shown in, or null when it is not inside one.
  static OverlayHost* of(Gtk::Widget& widget);

  MessageBar& messageBar() { return _messageBar; }
  /// Shows `sheet` (managed) over everything, above a dimmed backdrop that closes it. The
  /// keyboard focus moves into the sheet, and back to where it was when the sheet closes.
  void showSheet(BottomSheet& sheet);
  /// Closes the sheet on top; false when none is open.
  bool closeTopSheet();
  BottomSheet* topSheet() const;

 private:
  struct Open {
    BottomSheet* sheet;
    Gtk::EventBox* backdrop;
    /// Referenced while the sheet is open; null when nothing had the focus.
    GtkWidget* focusBefore;
  };
  bool onChildPosition(Gtk::Widget* child, Gdk::Rectangle& place);
  void takeAway(BottomSheet* sheet);

  MessageBar _messageBar;
  std::vector<Open> _open;
};

}  // namespace hv
