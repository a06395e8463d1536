// Where a song lives, shown beside it: the same song from the music folders, the web and a
// music server would otherwise look the same three times.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "app/library/track.h"

namespace hv {

struct SourceMark {
  const char* icon;
  /// What a screen reader and the tooltip say: "From the web", say.
  const char* name;
};

/// The mark of a song that lives outside the music folders; none for one inside them.
std::optional<SourceMark> sourceMarkOf(const Track& song);
/// A small icon for `mark`, with its name for screen readers and as tooltip. Managed.
Gtk::Image* sourceMarkIcon(const SourceMark& mark);

}  // namespace hv
