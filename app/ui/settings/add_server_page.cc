/*
 * Takes a pairing code, pairs through `MusicServers` and swaps the form for a confirmation when
 * that succeeds. Enter in the field and the connect button both call `_pair`, which marks an
 * attempt as running and spawns `_run` on the service. `_run` gets what it needs as arguments and
 * comes back to the page only through the shared back pointer. The state is `_pairing`, `_error`
 * and `_paired`, which `_update` turns into widgets. Once `_paired` is set, the form does not
 * return.
 */
#include "app/ui/settings/add_server_page.h"

#include <algorithm>

#include "app/ui/library/page_parts.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/navigator.h"

namespace hv {
namespace {

constexpr int kCheckPixels = 96;

// A column that asks for `width` at most: centred, it takes that width where there is room
// and less where there is not.
class CappedColumn : public Gtk::Box {
 public:
  explicit CappedColumn(int width) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _width(width) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    // The box's own natural width is dropped for `_width`, raised to the minimum because GTK
    // expects the natural width not to be below it. With 560 asked for, a minimum of 300 gives 560
    // and a minimum of 600 gives 600.
    natural = std::max(minimum, _width);
  }

 private:
  int _width;
};

Gtk::Label* paragraph(const std::string& text, const std::string& classes = "") {
  auto* made = label(text, classes);
  made->set_xalign(0);
  made->set_line_wrap(true);
  made->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return made;
}

}  // namespace

std::string AddServerPage::pairedWith(const std::string& name) {
  return "Paired with " + name;
}

AddServerPage::AddServerPage(MusicServers& servers, std::function<std::string()> deviceName)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _servers(servers), _deviceName(std::move(deviceName)) {
  setAccessibleName(*this, kTitle);
  pack_start(*titleBar(kTitle, nullptr, true), Gtk::PACK_SHRINK);
  // Both views are built before `_update` runs: it uses `_connect` and `_done`, which are null
  // until then.
  _buildForm();
  _buildPaired();
  _views.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _views.set_hhomogeneous(false);
  _views.set_vhomogeneous(false);
  _views.add(_form);
  _views.add(_pairedView);
  auto* column = Gtk::make_managed<CappedColumn>(kMaxWidth);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_margin_start(24);
  column->set_margin_end(24);
  column->set_margin_top(16);
  column->set_margin_bottom(32);
  column->pack_start(_views, Gtk::PACK_SHRINK);
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.add(*column);
  pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);
  // Must come before `_update`, which hides the busy line and the error; a later `show_all` would
  // bring them back.
  show_all();
  // The field is ready for the code as soon as the page shows: once it is shown, as the
  // navigator moves the focus into a page it shows.
  signal_map().connect([this] {
    // `mem_fun` ties the slot to the page, so the idle call does nothing if the page is destroyed
    // first.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AddServerPage::_focusField));
  });
  _update();
}

AddServerPage::~AddServerPage() {
  // A running pairing holds its own share of `_back`, so that object outlives the page and its
  // null owner stops `_run` from touching it.
  _back->owner = nullptr;
}

void AddServerPage::_buildForm() {
  _form.pack_start(*paragraph(kStepOne), Gtk::PACK_SHRINK);
  _form.pack_start(*paragraph(kStepTwo), Gtk::PACK_SHRINK);
  setAccessibleName(_code, kCode);
  _code.signal_activate().connect([this] { _pair(_code.get_text()); });
  _form.pack_start(_code, Gtk::PACK_SHRINK);

  _connect = labelButton("network-transmit-receive-symbolic", kConnect, true);
  _connect->set_size_request(-1, kTouchTarget);
  _connect->set_halign(Gtk::ALIGN_START);
  _connect->signal_clicked().connect([this] { _pair(_code.get_text()); });
  _form.pack_start(*_connect, Gtk::PACK_SHRINK);

  _spinner.set_size_request(20, 20);
  _busy.pack_start(_spinner, Gtk::PACK_SHRINK);
  _busy.pack_start(*label(kPairing), Gtk::PACK_SHRINK);
  _form.pack_start(_busy, Gtk::PACK_SHRINK);

  _errorText.set_xalign(0);
  _errorText.set_line_wrap(true);
  _errorText.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  _errorText.get_style_context()->add_class("error");
  _form.pack_start(_errorText, Gtk::PACK_SHRINK);

  _form.pack_start(*paragraph(kNote, "secondary small-note"), Gtk::PACK_SHRINK);
}

void AddServerPage::_buildPaired() {
  auto* check = icon("object-select-symbolic", kCheckPixels);
  check->get_style_context()->add_class("primary");
  _pairedView.pack_start(*check, Gtk::PACK_SHRINK);
  _pairedWith.get_style_context()->add_class("headline");
  _pairedWith.set_line_wrap(true);
  _pairedWith.set_justify(Gtk::JUSTIFY_CENTER);
  _pairedView.pack_start(_pairedWith, Gtk::PACK_SHRINK);
  auto* loading = paragraph(kLoading);
  loading->set_xalign(0.5);
  loading->set_justify(Gtk::JUSTIFY_CENTER);
  _pairedView.pack_start(*loading, Gtk::PACK_SHRINK);
  _done = labelButton("object-select-symbolic", kDone, true);
  _done->set_size_request(-1, kTouchTarget);
  _done->set_halign(Gtk::ALIGN_CENTER);
  _done->signal_clicked().connect(sigc::mem_fun(*this, &AddServerPage::_close));
  _pairedView.pack_start(*_done, Gtk::PACK_SHRINK);
}

void AddServerPage::_focusField() {
  // Checked again here because the page may have been hidden, or the pairing finished, between the
  // map signal and the idle call.
  if (!_paired && get_mapped()) _code.grab_focus();
}

void AddServerPage::_pair(const std::string& text) {
  if (_pairing) return;
  // Set before the task is spawned, so a second Enter or click returns above, and `_update`
  // already sees the attempt as running.
  _pairing = true;
  _error.reset();
  _update();
  const std::string name = _deviceName ? _deviceName() : std::string();
  _servers.spawn(_run(_servers, text, name, _back), "pairing with a computer");
}

Task<void> AddServerPage::_run(MusicServers& servers, std::string code, std::string name,
                               std::shared_ptr<Back> back) {
  std::optional<PairedServer> paired;
  std::optional<std::string> failure;
  try {
    auto pairing = servers.pairWithCode(std::move(code), std::move(name));
    paired = co_await std::move(pairing);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Read only after the await, since the page may close while it waits. From here to the end
  // nothing suspends, so the pointer stays good.
  AddServerPage* page = back->owner;
  if (!page) co_return;
  if (paired) page->_paired = std::move(paired);
  page->_error = std::move(failure);
  page->_pairing = false;
  page->_update();
}

void AddServerPage::_update() {
  if (_paired) {
    _pairedWith.set_text(pairedWith(_paired->name));
    _views.set_visible_child(_pairedView);
    if (get_mapped()) _done->grab_focus();
    return;
  }
  _views.set_visible_child(_form);
  // Read before the field is made insensitive, which takes its focus away. When an attempt starts,
  // `_pairing` prevents the grab at the end; when it fails, the field has no focus and gets it
  // back. A field that already has the focus is left alone, as grabbing it again could select its
  // text.
  const bool hadFocus = _code.has_focus();
  _code.set_sensitive(!_pairing);
  _connect->set_sensitive(!_pairing);
  _busy.set_visible(_pairing);
  if (_pairing)
    _spinner.start();
  else
    _spinner.stop();
  _errorText.set_text(_error.value_or(""));
  _errorText.set_visible(_error.has_value());
  // Back from a failed attempt, the code is ready to be corrected.
  if (!_pairing && get_mapped() && !hadFocus) _code.grab_focus();
}

void AddServerPage::_close() {
  // After the click that asked for it: closing deletes the page and its button.
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AddServerPage::_leave));
}

void AddServerPage::_leave() {
  if (auto* navigator = navigatorOf(*this)) navigator->pop();
}

}  // namespace hv
