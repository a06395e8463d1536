// Pairing a new computer by the code Harmovia Server shows.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/computer/music_servers.h"
#include "app/ui/settings/pair_code_field.h"
#include "app/ui/widgets/back_pointer.h"

namespace hv {

/// The page on which the user types the computer's code and pairs, then sees which
/// computer it paired with. Its content is centred and at most 560 pixels wide, and
/// scrolls. A pairing runs on when the page is closed, and then only reaches the list of
/// computers; what it says appears only while the page is open. Loop thread only.
class AddServerPage : public Gtk::Box {
 public:
  static constexpr const char* kTitle = "Add a music server";
  static constexpr int kMaxWidth = 560;
  static constexpr const char* kStepOne =
      "1. On your computer, open the Harmovia Server page and click \u201cShow pairing "
      "code\u201d.";
  static constexpr const char* kStepTwo = "2. Type the code it shows:";
  /// The code field's accessible name.
  static constexpr const char* kCode = "Pairing code";
  static constexpr const char* kConnect = "Connect";
  static constexpr const char* kPairing = "Pairing\u2026";
  static constexpr const char* kNote =
      "No account, router settings or port forwarding needed. Each code works once, and your "
      "music stays on your computer.";
  static constexpr const char* kLoading =
      "Your songs are loading now. It shows under Settings \u2192 Music servers.";
  static constexpr const char* kDone = "Done";
  static std::string pairedWith(const std::string& name);

  /// Pairs through `servers`; `deviceName` gives the name the computer will know this
  /// device by, read when a pairing starts. Both outlive the page.
  AddServerPage(MusicServers& servers, std::function<std::string()> deviceName);
  ~AddServerPage() override;

  PairCodeField& codeField() { return _code; }
  bool pairing() const { return _pairing; }
  /// The sentence of the last failed attempt, if any.
  const std::optional<std::string>& error() const { return _error; }
  const std::optional<PairedServer>& paired() const { return _paired; }

  /// What a pairing reaches the page through: null once the page is gone.
  using Back = BackPointer<AddServerPage>;

 private:
  void _buildForm();
  void _buildPaired();
  void _focusField();
  /// Pairs with the code in `text`; does nothing while a pairing runs.
  void _pair(const std::string& text);
  static Task<void> _run(MusicServers& servers, std::string code, std::string name,
                         std::shared_ptr<Back> back);
  /// Shows the state: the running pairing, the error, the paired computer.
  void _update();
  /// Closes the page once the current event is handled.
  void _close();
  void _leave();

  MusicServers& _servers;
  std::function<std::string()> _deviceName;
  std::shared_ptr<Back> _back = Back::to(this);
  bool _pairing = false;
  std::optional<std::string> _error;
  std::optional<PairedServer> _paired;

  Gtk::ScrolledWindow _scroller;
  Gtk::Stack _views;
  Gtk::Box _form{Gtk::ORIENTATION_VERTICAL, 16};
  PairCodeField _code;
  Gtk::Button* _connect = nullptr;
  Gtk::Box _busy{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Spinner _spinner;
  Gtk::Label _errorText;
  Gtk::Box _pairedView{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label _pairedWith;
  Gtk::Button* _done = nullptr;
};

}  // namespace hv
