// Playing a song, playlist, station, web folder or SSH folder from an address.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/ui/app_services.h"
#include "app/ui/widgets/back_pointer.h"

namespace hv {

/// The one place where the user types an address to play. Finds the music behind it,
/// keeps it in the library when asked, plays it and closes. For SSH addresses it asks for
/// the login too. Stored passwords and keys are never put into its fields, where they could
/// be read: it says that a saved one will be used and uses it when the field is left
/// empty; a stored key turns the login choice to the key only while the user has chosen
/// nothing (picked a choice or typed a password). An address that is itself one song is
/// kept only once it played; when nothing could be played the engine's sentence shows
/// under the address field and the dialog stays open. Deletes itself once closed. Closed while
/// it finds music, the search is abandoned and nothing plays; songs already being saved
/// are saved whole, so the library is never left half-written. Loop thread only.
class WebAddressDialog : public Gtk::Dialog {
 public:
  static constexpr const char* kTitle = "Play from a web or SSH address";
  /// The address field's accessible name, and the caption shown above it.
  static constexpr const char* kAddress = "Address";
  static constexpr const char* kAddressCaption = "Web or SSH address";
  static constexpr const char* kAddressHint =
      "http://\u2026 , https://\u2026 or sftp://user@server/path";
  static constexpr const char* kPasteAddress = "Paste the address";
  static constexpr const char* kPaste = "Paste";
  static constexpr const char* kUser = "User name";
  static constexpr const char* kPasswordChoice = "Password";
  static constexpr const char* kKeyChoice = "Private key";
  /// The accessible names of the two choices, apart from the fields they show.
  static constexpr const char* kUsePassword = "Log in with a password";
  static constexpr const char* kUseKey = "Log in with a private key";
  /// The password field's accessible name.
  static constexpr const char* kPassword = "SSH password";
  static constexpr const char* kShowPassword = "Show password";
  static constexpr const char* kHidePassword = "Hide password";
  static constexpr const char* kKey = "Private key (paste the whole key)";
  static constexpr const char* kKeyHint = "-----BEGIN OPENSSH PRIVATE KEY-----";
  static constexpr const char* kPasteKey = "Paste the key";
  static constexpr const char* kPassphrase = "Key passphrase (if it has one)";
  static constexpr const char* kSavedPassword =
      "The saved password is used unless you type another.";
  static constexpr const char* kSavedKey = "The saved key is used unless you paste another.";
  static constexpr const char* kLoginNote =
      "The login is stored only in this app on this computer.";
  static constexpr const char* kSave = "Save to my library";
  static constexpr const char* kSaveText = "Shows up under Artists, Albums and Songs.";
  static constexpr const char* kSshHelp =
      "Use the folder with your music, e.g. sftp://pi@192.168.1.20/home/pi/Music. Start the "
      "path with ~ for the home folder: sftp://pi@server/~/Music";
  static constexpr const char* kWebHelp =
      "Works with a link to a song, a playlist (.m3u, .pls), an internet radio station, or a "
      "web folder of music files. Both http:// and https:// work.";
  static constexpr const char* kCancel = "Cancel";
  static constexpr const char* kPlay = "Play";
  static constexpr const char* kFinding = "Finding music\u2026";
  /// The accessible name of the small progress indicator of the play button.
  static constexpr const char* kBusy = "Finding music";

  static constexpr const char* kNeedUser = "Enter the user name for the SSH server.";
  static constexpr const char* kSshUnavailable = "SSH addresses can\u2019t be played yet.";
  static constexpr const char* kWebUnavailable = "Web addresses can\u2019t be played yet.";
  static constexpr const char* kNothingFound = "No music was found at that address.";

  /// Whether `text`, trimmed and in lower case, starts with "sftp://" or "ssh://".
  static bool isSsh(const std::string& text);

  /// A dialog over `parent` (modal when there is one), on `services`, which outlive it.
  WebAddressDialog(Gtk::Window* parent, AppServices& services);
  ~WebAddressDialog() override;

  /// Hides the dialog and deletes it once the current event is handled; abandons the
  /// search for music it started.
  void close();
  bool busy() const { return _busy; }
  /// The sentence shown under the address field, if any.
  const std::optional<std::string>& error() const { return _error; }

  /// Where the dialog's work is, shared with that work.
  struct Progress {
    /// False once the dialog was closed: the work ends without playing.
    bool open = true;
    /// Set while the songs are saved to the library, which is never cut short.
    bool saving = false;
  };
  /// What work started by the dialog reaches it through: null once the dialog is gone.
  using Back = BackPointer<WebAddressDialog, Progress>;

 protected:
  void on_response(int response) override;

 private:
  /// What the user asked for, read from the fields when "Play" is pressed.
  struct Request {
    std::string address;
    std::optional<SshLogin> login;
    bool save = true;
  };

  void _build();
  void _buildAddress(Gtk::Box& content);
  void _buildSsh(Gtk::Box& content);
  void _buildEnd(Gtk::Box& content);
  void _connect();

  /// Shows every part as the state says: the SSH part, the login choice, busy, the error.
  void _update();
  void _fitHeight();
  void _setBusy(bool busy);
  void _setError(std::optional<std::string> error);

  std::string _addressText() const;
  std::string _keyText() const;
  /// The user the login would use: the user-name field, trimmed, else the address's user.
  std::string _userFor(const SshAddressParts& parts) const;
  /// The login stored for the address and the user it would use, or none.
  std::optional<SshLogin> _storedLogin() const;

  void _play();
  Request _request(std::string text) const;
  SshLogin _login(const std::string& address, const SshAddressParts& parts,
                  const std::string& user) const;
  static Task<void> _find(Request request, AppServices& services, std::shared_ptr<Back> back);
  /// Keeps `tracks` in the library as the source `source`, never cut short by a close.
  static Task<void> _save(AppServices& services, Back& back, std::string source,
                          const std::vector<TrackRef>& tracks);
  using Put = void (*)(WebAddressDialog&, const std::string&);
  void _paste(Put put);
  static Task<void> _pasteText(AppServices& services, std::shared_ptr<Back> back, Put put);
  void _fillFromAddress();
  /// Shows whether a saved password or key stands in for an empty field.
  void _showSaved();

  AppServices& _s;
  std::shared_ptr<Back> _back = Back::to(this);
  bool _busy = false;
  bool _useKey = false;
  /// The user picked a login choice or typed a password: the stored login no longer
  /// changes the choice.
  bool _loginChosen = false;
  bool _showingChoice = false;
  bool _obscurePassword = true;
  bool _closing = false;
  std::optional<std::string> _error;
  std::optional<SshLogin> _saved;
  SpawnHandle _finding;

  Gtk::ScrolledWindow _scroller;
  Gtk::Box _content{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Entry _address;
  Gtk::Button* _pasteAddress = nullptr;
  Gtk::Label _errorLabel;

  Gtk::Box _sshPart{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Entry _user;
  Gtk::RadioButton _passwordChoice;
  Gtk::RadioButton _keyChoice;
  Gtk::Box _passwordPart{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Entry _password;
  Gtk::Button* _eye = nullptr;
  Gtk::Label _savedPasswordNote;
  Gtk::Box _keyPart{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::TextView _privateKey;
  Gtk::Label _keyHint;
  Gtk::Button* _pasteKey = nullptr;
  Gtk::Label _savedKeyNote;
  Gtk::Entry _passphrase;

  Gtk::CheckButton _saveToLibrary;
  Gtk::Label _help;

  Gtk::Button* _cancel = nullptr;
  Gtk::Button _playButton;
  Gtk::Stack _playIcon;
  Gtk::Spinner _spinner;
  Gtk::Label _playLabel;
};

/// Opens the web address dialog over the window `from` is shown in. The dialog owns
/// itself; the pointer is valid until it closes.
WebAddressDialog* showWebAddressDialog(Gtk::Widget& from, AppServices& services);

}  // namespace hv
