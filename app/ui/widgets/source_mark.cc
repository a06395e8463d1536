/*
 * Picks an icon and label from where a song comes from, and builds the image that shows them.
 */
#include "app/ui/widgets/source_mark.h"

#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

constexpr int kMarkPixels = 16;

}  // namespace

std::optional<SourceMark> sourceMarkOf(const Track& song) {
  // The first test that holds decides, so a song that passes several gets the earliest mark.
  if (song.isPc()) return SourceMark{"computer-symbolic", "From a music server"};
  if (song.isSftp()) return SourceMark{"network-server-symbolic", "Over SSH"};
  if (song.isRemote()) return SourceMark{"network-wireless-symbolic", "From the web"};
  return std::nullopt;
}

Gtk::Image* sourceMarkIcon(const SourceMark& mark) {
  auto* image = icon(mark.icon, kMarkPixels);
  image->get_style_context()->add_class("secondary");
  image->set_tooltip_text(mark.name);
  setAccessibleName(*image, mark.name);
  return image;
}

}  // namespace hv
