// "Search": one large field and the artists, albums and songs of the library that match.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/async/scheduler.h"
#include "app/library/album.h"
#include "app/library/library_index.h"
#include "app/ui/app_services.h"

namespace hv {

/// Results follow the typing 250 ms after the last key, so a car screen does not redraw
/// at every letter; the clear button empties the field and the results at once. Only the
/// library is searched. Keeps its query and results while other destinations are shown.
/// Loop thread only; the pause runs on the scheduler current when the page was made.
class SearchPage : public Gtk::Box {
 public:
  static constexpr Duration kPause = std::chrono::milliseconds(250);
  static constexpr std::size_t kMaxArtists = 5;
  static constexpr std::size_t kMaxAlbums = 10;
  static constexpr std::size_t kMaxSongs = 50;
  static constexpr const char* kTitle = "Search";
  static constexpr const char* kHint = "Artists, albums or songs";
  static constexpr const char* kClear = "Clear search";

  explicit SearchPage(AppServices& services);
  ~SearchPage() override;

  /// "Nothing in your music folders matches “{query}”." with the query as typed.
  static std::string nothingMatches(const std::string& query);
  /// Said under the songs when the search found more than it lists.
  static std::string moreSongs(std::size_t shown, std::size_t found);

  Gtk::Entry& field() { return _field; }
  const std::string& query() const { return _query; }
  /// How many times the results were drawn.
  int redraws() const { return _redraws; }
  /// The songs listed, in order.
  const std::vector<TrackRef>& songs() const { return *_songs; }

 protected:
  void on_map() override;

 private:
  void _onChanged();
  void _clear();
  void _setQuery(std::string query);
  void _redraw();
  Gtk::Widget* _header(const std::string& title);

  AppServices& _s;
  Scheduler& _clock;
  Gtk::Box _fieldBox{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Entry _field;
  Gtk::Button* _clearButton = nullptr;
  Gtk::Box _results{Gtk::ORIENTATION_VERTICAL};
  TimerHandle _debounce;
  std::string _query;
  std::shared_ptr<const LibraryIndex> _searched;
  std::shared_ptr<const std::vector<TrackRef>> _songs;
  int _redraws = 0;
};

}  // namespace hv
