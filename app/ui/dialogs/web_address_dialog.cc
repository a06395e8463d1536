#include "app/ui/dialogs/web_address_dialog.h"

#include <algorithm>
#include <cctype>

#include "app/ui/dialogs/address_text.h"
#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

constexpr int kWidth = 600;
constexpr int kMaxContentHeight = 620;
constexpr int kKeyLineHeight = 18;

// Looks the theme does not have: the error under the address, the large address text and
// the small key text.
void style(Gtk::Widget& widget, const char* css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Gtk::Label* caption(const std::string& text) {
  auto* made = label(text, "secondary");
  made->set_xalign(0);
  return made;
}

void smallNote(Gtk::Label& note, const std::string& text) {
  note.set_text(text);
  note.set_xalign(0);
  note.set_line_wrap(true);
  note.get_style_context()->add_class("secondary");
  style(note, "label { font-size: 0.85em; }");
}

void noAutocorrection(Gtk::Entry& entry) {
  entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI |
                        Gtk::INPUT_HINT_LOWERCASE);
}

void hiddenField(Gtk::Entry& entry, const std::string& name) {
  entry.set_visibility(false);
  entry.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  noAutocorrection(entry);
  setAccessibleName(entry, name);
}

Gtk::Box* choiceFace(const std::string& iconName, const std::string& text) {
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  face->pack_start(*icon(iconName, 20), Gtk::PACK_SHRINK);
  face->pack_start(*label(text), Gtk::PACK_SHRINK);
  face->set_halign(Gtk::ALIGN_CENTER);
  face->show();
  return face;
}

}  // namespace

bool WebAddressDialog::isSsh(const std::string& text) {
  std::string start = trimmedText(text).substr(0, 7);
  std::transform(start.begin(), start.end(), start.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return start.starts_with("sftp://") || start.starts_with("ssh://");
}

WebAddressDialog::WebAddressDialog(Gtk::Window* parent, AppServices& services) : _s(services) {
  set_title(kTitle);
  get_style_context()->add_class("harmovia");
  set_default_size(kWidth, -1);
  if (parent) {
    set_transient_for(*parent);
    set_modal(true);
    // The dialog belongs to its window: it goes when the window goes away.
    parent->signal_hide().connect(sigc::mem_fun(*this, &WebAddressDialog::close));
  }
  _build();
  _connect();
  _fillFromAddress();
  _update();
  _address.grab_focus();
}

WebAddressDialog::~WebAddressDialog() {
  _back->owner = nullptr;
}

void WebAddressDialog::_build() {
  _content.set_margin_start(24);
  _content.set_margin_end(24);
  _content.set_margin_top(20);
  _content.set_margin_bottom(12);
  _buildAddress(_content);
  _buildSsh(_content);
  _buildEnd(_content);
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.set_propagate_natural_height(true);
  _scroller.set_max_content_height(kMaxContentHeight);
  _scroller.add(_content);
  get_content_area()->pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  actions->set_halign(Gtk::ALIGN_END);
  actions->set_margin_start(24);
  actions->set_margin_end(24);
  actions->set_margin_bottom(20);
  _cancel = Gtk::make_managed<Gtk::Button>(kCancel);
  _cancel->get_style_context()->add_class("outlined-button");
  setAccessibleName(*_cancel, kCancel);
  actions->pack_start(*_cancel, Gtk::PACK_SHRINK);
  _playIcon.add(*icon("media-playback-start-symbolic", 20), "icon");
  _spinner.set_size_request(20, 20);
  setAccessibleName(_spinner, kBusy);
  _playIcon.add(_spinner, "busy");
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  face->pack_start(_playIcon, Gtk::PACK_SHRINK);
  face->pack_start(_playLabel, Gtk::PACK_SHRINK);
  face->set_halign(Gtk::ALIGN_CENTER);
  _playButton.add(*face);
  _playButton.get_style_context()->add_class("filled-button");
  actions->pack_start(_playButton, Gtk::PACK_SHRINK);
  get_content_area()->pack_end(*actions, Gtk::PACK_SHRINK);
  get_content_area()->show_all();
}

void WebAddressDialog::_buildAddress(Gtk::Box& content) {
  // GTK hides a placeholder while its field has the focus, and this one has it when the
  // dialog opens: the field's name stands above it.
  auto* name = caption(kAddressCaption);
  name->set_mnemonic_widget(_address);
  content.pack_start(*name, Gtk::PACK_SHRINK);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  _address.set_placeholder_text(kAddressHint);
  _address.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  noAutocorrection(_address);
  _address.set_activates_default(false);
  setAccessibleName(_address, kAddress);
  style(_address, "entry { font-size: 1.3em; padding: 10px 12px; }");
  line->pack_start(_address, Gtk::PACK_EXPAND_WIDGET);
  _pasteAddress = iconButton("edit-paste-symbolic", 24, kPaste);
  setAccessibleName(*_pasteAddress, kPasteAddress);
  line->pack_start(*_pasteAddress, Gtk::PACK_SHRINK);
  content.pack_start(*line, Gtk::PACK_SHRINK);

  _errorLabel.set_xalign(0);
  _errorLabel.set_line_wrap(true);
  _errorLabel.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  _errorLabel.set_lines(4);
  _errorLabel.set_ellipsize(Pango::ELLIPSIZE_END);
  _errorLabel.set_max_width_chars(60);
  style(_errorLabel, "label { color: #FFB4AB; }");
  content.pack_start(_errorLabel, Gtk::PACK_SHRINK);
}

void WebAddressDialog::_buildSsh(Gtk::Box& content) {
  _sshPart.pack_start(*caption(kUser), Gtk::PACK_SHRINK);
  noAutocorrection(_user);
  setAccessibleName(_user, kUser);
  _sshPart.pack_start(_user, Gtk::PACK_SHRINK);

  auto* choice = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  choice->set_halign(Gtk::ALIGN_START);
  choice->set_margin_top(6);
  _keyChoice.join_group(_passwordChoice);
  for (auto [button, iconName, text, name] :
       {std::tuple(&_passwordChoice, "dialog-password-symbolic", kPasswordChoice, kUsePassword),
        std::tuple(&_keyChoice, "channel-secure-symbolic", kKeyChoice, kUseKey)}) {
    button->set_mode(false);
    button->set_focus_on_click(false);
    button->add(*choiceFace(iconName, text));
    button->get_style_context()->add_class("switch-part");
    button->set_size_request(-1, kTouchTarget);
    setAccessibleName(*button, name);
    choice->pack_start(*button, Gtk::PACK_SHRINK);
  }
  _sshPart.pack_start(*choice, Gtk::PACK_SHRINK);

  _passwordPart.pack_start(*caption(kPasswordChoice), Gtk::PACK_SHRINK);
  auto* passwordLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  hiddenField(_password, kPassword);
  passwordLine->pack_start(_password, Gtk::PACK_EXPAND_WIDGET);
  _eye = iconButton("view-reveal-symbolic", 20, kShowPassword);
  passwordLine->pack_start(*_eye, Gtk::PACK_SHRINK);
  _passwordPart.pack_start(*passwordLine, Gtk::PACK_SHRINK);
  smallNote(_savedPasswordNote, kSavedPassword);
  _passwordPart.pack_start(_savedPasswordNote, Gtk::PACK_SHRINK);
  _sshPart.pack_start(_passwordPart, Gtk::PACK_SHRINK);

  _keyPart.pack_start(*caption(kKey), Gtk::PACK_SHRINK);
  auto* keyLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  _privateKey.set_monospace(true);
  _privateKey.set_wrap_mode(Gtk::WRAP_CHAR);
  _privateKey.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  setAccessibleName(_privateKey, kKey);
  style(_privateKey, "textview { font-size: 0.8em; }");
  // A key is 3 to 6 lines high on screen; longer keys scroll inside.
  auto* keyScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  keyScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  keyScroller->set_shadow_type(Gtk::SHADOW_IN);
  keyScroller->set_min_content_height(3 * kKeyLineHeight);
  keyScroller->set_max_content_height(6 * kKeyLineHeight);
  keyScroller->set_propagate_natural_height(true);
  keyScroller->add(_privateKey);
  // A text view has no hint text of its own: the hint lies over it while it is empty.
  auto* keyField = Gtk::make_managed<Gtk::Overlay>();
  keyField->add(*keyScroller);
  _keyHint.set_text(kKeyHint);
  _keyHint.set_halign(Gtk::ALIGN_START);
  _keyHint.set_valign(Gtk::ALIGN_START);
  _keyHint.set_margin_start(6);
  _keyHint.set_margin_top(2);
  _keyHint.get_style_context()->add_class("secondary");
  style(_keyHint, "label { font-family: monospace; font-size: 0.8em; }");
  keyField->add_overlay(_keyHint);
  keyField->set_overlay_pass_through(_keyHint, true);
  keyLine->pack_start(*keyField, Gtk::PACK_EXPAND_WIDGET);
  _pasteKey = iconButton("edit-paste-symbolic", 24, kPaste);
  _pasteKey->set_valign(Gtk::ALIGN_START);
  setAccessibleName(*_pasteKey, kPasteKey);
  keyLine->pack_start(*_pasteKey, Gtk::PACK_SHRINK);
  _keyPart.pack_start(*keyLine, Gtk::PACK_SHRINK);
  smallNote(_savedKeyNote, kSavedKey);
  _keyPart.pack_start(_savedKeyNote, Gtk::PACK_SHRINK);
  _keyPart.pack_start(*caption(kPassphrase), Gtk::PACK_SHRINK);
  hiddenField(_passphrase, kPassphrase);
  _keyPart.pack_start(_passphrase, Gtk::PACK_SHRINK);
  _sshPart.pack_start(_keyPart, Gtk::PACK_SHRINK);

  auto* note = Gtk::make_managed<Gtk::Label>();
  smallNote(*note, kLoginNote);
  _sshPart.pack_start(*note, Gtk::PACK_SHRINK);
  content.pack_start(_sshPart, Gtk::PACK_SHRINK);
}

void WebAddressDialog::_buildEnd(Gtk::Box& content) {
  auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* title = label(kSave);
  title->set_xalign(0);
  words->pack_start(*title, Gtk::PACK_SHRINK);
  auto* subtitle = label(kSaveText, "secondary");
  subtitle->set_xalign(0);
  subtitle->set_line_wrap(true);
  words->pack_start(*subtitle, Gtk::PACK_SHRINK);
  _saveToLibrary.add(*words);
  _saveToLibrary.set_active(true);
  _saveToLibrary.set_size_request(-1, kTouchTarget);
  _saveToLibrary.set_margin_top(6);
  setAccessibleName(_saveToLibrary, kSave);
  content.pack_start(_saveToLibrary, Gtk::PACK_SHRINK);

  smallNote(_help, kWebHelp);
  content.pack_start(_help, Gtk::PACK_SHRINK);
}

void WebAddressDialog::_connect() {
  _address.signal_changed().connect([this] {
    _fillFromAddress();
    _update();
  });
  _address.signal_activate().connect([this] { _play(); });
  _user.signal_changed().connect([this] { _showSaved(); });
  _password.signal_changed().connect([this] {
    if (!_password.get_text().empty()) _loginChosen = true;
    _showSaved();
  });
  _privateKey.get_buffer()->signal_changed().connect([this] { _update(); });
  _keyChoice.signal_toggled().connect([this] {
    _useKey = _keyChoice.get_active();
    if (!_showingChoice) _loginChosen = true;
    _update();
  });
  _eye->signal_clicked().connect([this] {
    _obscurePassword = !_obscurePassword;
    _update();
  });
  _pasteAddress->signal_clicked().connect([this] {
    _paste(
        [](WebAddressDialog& dialog, const std::string& text) { dialog._address.set_text(text); });
  });
  _pasteKey->signal_clicked().connect([this] {
    _paste([](WebAddressDialog& dialog, const std::string& text) {
      dialog._privateKey.get_buffer()->set_text(text);
    });
  });
  _cancel->signal_clicked().connect([this] { close(); });
  _playButton.signal_clicked().connect([this] { _play(); });
}

void WebAddressDialog::on_response(int) {
  // Escape and the window's close button: the dialog goes, and what it started with it.
  close();
}

void WebAddressDialog::close() {
  if (_closing) return;
  _closing = true;
  _back->open = false;
  if (_busy && !_back->saving) _finding.cancel();
  hide();
  // Not inside the handler of the event that closed it, which may still use it.
  Glib::signal_idle().connect_once([this] { delete this; });
}

void WebAddressDialog::_update() {
  const bool ssh = isSsh(_addressText());
  _sshPart.set_visible(ssh);
  if (_keyChoice.get_active() != _useKey) {
    _showingChoice = true;
    (_useKey ? _keyChoice : _passwordChoice).set_active(true);
    _showingChoice = false;
  }
  _passwordPart.set_visible(!_useKey);
  _keyPart.set_visible(_useKey);
  _keyHint.set_visible(_keyText().empty());

  _password.set_visibility(!_obscurePassword);
  const char* eyeName = _obscurePassword ? kShowPassword : kHidePassword;
  if (accessibleName(*_eye) != eyeName) {
    _eye->set_image(*icon(_obscurePassword ? "view-reveal-symbolic" : "view-conceal-symbolic", 20));
    _eye->set_tooltip_text(eyeName);
    setAccessibleName(*_eye, eyeName);
  }

  _help.set_text(ssh ? kSshHelp : kWebHelp);
  _errorLabel.set_text(_error.value_or(""));
  _errorLabel.set_visible(_error.has_value());

  // While music is being found nothing can be changed; only the eye still shows or hides.
  for (Gtk::Widget* control : std::initializer_list<Gtk::Widget*>{
           &_address, _pasteAddress, &_user, &_passwordChoice, &_keyChoice, &_password,
           &_privateKey, _pasteKey, &_passphrase, &_saveToLibrary, _cancel, &_playButton})
    control->set_sensitive(!_busy);
  _playLabel.set_text(_busy ? kFinding : kPlay);
  setAccessibleName(_playButton, _busy ? kFinding : kPlay);
  _playIcon.set_visible_child(_busy ? "busy" : "icon");
  if (_busy)
    _spinner.start();
  else
    _spinner.stop();
  _showSaved();
  _fitHeight();
}

void WebAddressDialog::_fitHeight() {
  // The dialog is as tall as what it shows, up to a limit beyond which the content
  // scrolls; it shrinks again when the SSH part goes.
  const int width = _scroller.get_allocated_width() > 1 ? _scroller.get_allocated_width() : kWidth;
  int minimum = 0, natural = 0;
  _content.get_preferred_height_for_width(width, minimum, natural);
  const int height = std::min(natural, kMaxContentHeight);
  if (height == _scroller.get_min_content_height()) return;
  _scroller.set_min_content_height(height);
  resize(get_allocated_width() > 1 ? get_allocated_width() : kWidth, 1);
}

void WebAddressDialog::_setBusy(bool busy) {
  _busy = busy;
  _update();
}

void WebAddressDialog::_setError(std::optional<std::string> error) {
  _error = std::move(error);
  _update();
}

std::string WebAddressDialog::_addressText() const {
  return _address.get_text();
}

std::string WebAddressDialog::_keyText() const {
  return const_cast<Gtk::TextView&>(_privateKey).get_buffer()->get_text();
}

void WebAddressDialog::_showSaved() {
  _saved.reset();
  std::optional<std::string> addressPassword;
  if (isSsh(_addressText()) && _s.ssh.available()) {
    try {
      addressPassword = _s.ssh.parse(sshAddressText(_addressText())).password;
      _saved = _storedLogin();
    } catch (...) {
      // An address still being typed has no stored login.
    }
  }
  _savedPasswordNote.set_visible(_saved && _saved->password && !addressPassword &&
                                 _password.get_text().empty());
  _savedKeyNote.set_visible(_saved && _saved->privateKey && trimmedText(_keyText()).empty());
}

WebAddressDialog* showWebAddressDialog(Gtk::Widget& from, AppServices& services) {
  auto* parent = dynamic_cast<Gtk::Window*>(from.get_toplevel());
  auto* dialog = new WebAddressDialog(parent, services);
  dialog->present();
  return dialog;
}

}  // namespace hv
