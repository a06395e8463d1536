// Asking before a paired computer is removed.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace hv {

/// "Remove {name}?", with "Cancel" and the emphasised "Remove". Only "Remove" goes on;
/// "Cancel", Escape and the window's close button only close it. Owns itself: it deletes
/// itself once closed, and closes when its window goes. Loop thread only.
class RemoveServerDialog : public Gtk::MessageDialog {
 public:
  static constexpr const char* kText =
      "Harmovia here will no longer be able to play music from that computer. You can pair "
      "it again any time.";
  static constexpr const char* kCancel = "Cancel";
  static constexpr const char* kRemove = "Remove";
  static std::string title(const std::string& name);

  /// A dialog over `parent` (modal when there is one); `onRemove` runs when the user
  /// chooses "Remove".
  RemoveServerDialog(Gtk::Window* parent, const std::string& name, std::function<void()> onRemove);

 protected:
  void on_response(int response) override;

 private:
  void _close();

  std::function<void()> _onRemove;
  bool _closing = false;
};

/// Asks over the window `from` is shown in; the pointer is valid until the dialog closes.
RemoveServerDialog* askToRemoveServer(Gtk::Widget& from, const std::string& name,
                                      std::function<void()> onRemove);

}  // namespace hv
