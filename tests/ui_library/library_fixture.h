// What the library page tests share: songs made to order and finding widgets by type.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/library/track.h"

namespace hv::test {

/// A tagged song in `folder` (so albums split by folder), `seconds` long.
inline Track song(const std::string& folder, const std::string& title, const std::string& artist,
                  const std::string& album, int number = 0, std::optional<int> year = {},
                  int seconds = 200) {
  Track::Fields fields;
  fields.path = folder + "/" + title + ".mp3";
  fields.title = title;
  fields.artist = artist;
  fields.album = album;
  fields.genre = "Rock";
  fields.trackNumber = number;
  fields.year = year;
  fields.durationMs = seconds * 1000LL;
  fields.tagged = true;
  fields.source = "fixture";
  return Track(std::move(fields));
}

/// Every widget of type `T` under `root` (itself included), in tree order.
template <class T>
std::vector<T*> allOf(Gtk::Widget& root) {
  std::vector<T*> found;
  if (auto* match = dynamic_cast<T*>(&root)) found.push_back(match);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    std::vector<Gtk::Widget*> children;
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child));
        },
        &children);
    for (auto* child : children) {
      auto more = allOf<T>(*child);
      found.insert(found.end(), more.begin(), more.end());
    }
  }
  return found;
}

}  // namespace hv::test
