#include "app/ui/dialogs/web_address_dialog.h"

#include "app/ui/widgets/overlay_host.h"

namespace hv {

void showWebAddressDialog(Gtk::Widget& from, AppServices&) {
  if (auto* host = OverlayHost::of(from)) host->messageBar().show(kWebAddressesComing);
}

}  // namespace hv
