// Image files decoded at the size they are shown, away from the loop.
#pragma once

#include <gdkmm/pixbuf.h>

#include <string>

#include "app/async/task.h"

namespace hv {

/// Decodes the image at `path` on a worker so that its shorter side is `pixels`, keeping
/// its proportions. Gives null when the file cannot be decoded. Recent results are kept,
/// so rows that scroll back into view show at once. Loop thread only.
Task<Glib::RefPtr<Gdk::Pixbuf>> decodePicture(std::string path, int pixels);

/// The remembered result of `decodePicture`, or null when none is kept.
Glib::RefPtr<Gdk::Pixbuf> decodedPicture(const std::string& path, int pixels);

}  // namespace hv
