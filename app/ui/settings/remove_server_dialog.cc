#include "app/ui/settings/remove_server_dialog.h"

#include "app/ui/widgets/buttons.h"

namespace hv {

std::string RemoveServerDialog::title(const std::string& name) {
  return "Remove " + name + "?";
}

RemoveServerDialog::RemoveServerDialog(Gtk::Window* parent, const std::string& name,
                                       std::function<void()> onRemove)
    : Gtk::MessageDialog(title(name), false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true),
      _onRemove(std::move(onRemove)) {
  set_title(title(name));
  set_secondary_text(kText);
  get_style_context()->add_class("harmovia");
  auto* cancel = add_button(kCancel, Gtk::RESPONSE_CANCEL);
  cancel->get_style_context()->add_class("outlined-button");
  // Removing is what cannot be undone: it is marked as such, never the filled main button.
  auto* remove = add_button(kRemove, Gtk::RESPONSE_ACCEPT);
  remove->get_style_context()->add_class("outlined-button");
  remove->get_style_context()->add_class("destructive-action");
  if (auto* buttons = cancel->get_parent()) {
    buttons->set_margin_start(16);
    buttons->set_margin_end(16);
    buttons->set_margin_bottom(16);
  }
  for (auto* button : {cancel, remove}) {
    button->set_size_request(-1, kTouchTarget);
    setAccessibleName(*button, button->get_label());
  }
  if (parent) {
    set_transient_for(*parent);
    // The dialog belongs to its window: it goes when the window goes away.
    parent->signal_hide().connect(sigc::mem_fun(*this, &RemoveServerDialog::_close));
  }
  // Enter on the dialog must not remove anything: the focus starts on "Cancel".
  cancel->grab_focus();
}

void RemoveServerDialog::on_response(int response) {
  if (response == Gtk::RESPONSE_ACCEPT && !_closing && _onRemove) _onRemove();
  _close();
}

void RemoveServerDialog::_close() {
  if (_closing) return;
  _closing = true;
  hide();
  // Not inside the handler of the event that closed it, which may still use it.
  Glib::signal_idle().connect_once([this] { delete this; });
}

RemoveServerDialog* askToRemoveServer(Gtk::Widget& from, const std::string& name,
                                      std::function<void()> onRemove) {
  auto* dialog = new RemoveServerDialog(dynamic_cast<Gtk::Window*>(from.get_toplevel()), name,
                                        std::move(onRemove));
  dialog->show();
  return dialog;
}

}  // namespace hv
