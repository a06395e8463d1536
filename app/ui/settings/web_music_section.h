// The settings page's "Web music" section: the stored web and SSH sources.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/ui/settings/settings_row.h"
#include "app/ui/settings/settings_services.h"
#include "app/ui/widgets/back_pointer.h"

namespace hv {

/// One row per stored web or SSH source, with its song count and buttons to look for new
/// songs and to remove it; the progress of reading the songs' tags; and the way to add a
/// web address. Sources of paired computers belong to "Music servers" and are not listed.
/// Shows the library afresh on `refresh`; a refresh it started runs to its end when the
/// section goes, and says its result only while the section lives. Loop thread only.
class WebMusicSection : public Gtk::Box {
 public:
  static constexpr const char* kTitle = "Web music";
  static constexpr const char* kCheck = "Check for new songs";
  static constexpr const char* kRemove = "Remove";
  static constexpr const char* kEnriching = "Reading song names, albums and covers";
  static constexpr const char* kAdd = "Add a web address";
  static constexpr const char* kAddText = "A song, playlist, radio station or web folder of music";
  static constexpr const char* kCannotCheck = "Web addresses can\u2019t be checked yet.";
  static constexpr const char* kNothingFound = "No music was found at that address.";

  static std::string songsFound(std::size_t songs);
  static std::string progressText(int done, int total);

  /// `say` shows a short message while the page is on screen.
  WebMusicSection(const SettingsServices& services, std::function<void(const std::string&)> say);
  ~WebMusicSection() override;

  /// Shows the library's sources, their song counts and the reading progress afresh.
  void refresh();

  /// What the section and its refreshes share.
  struct Refreshing {
    /// Sources being looked at again: a second tap waits for the first to end.
    std::set<std::string> refreshing;
  };
  /// What a refresh reaches the section through; it outlives the section.
  using Back = BackPointer<WebMusicSection, Refreshing>;

 private:
  /// The sources the section lists, in the library's order.
  std::vector<std::string> _listed() const;
  void _showSources();
  void _showProgress(const EnrichProgress& progress);

  void _refreshWeb(const std::string& address);
  static Task<void> _refreshSource(SettingsServices services, std::string address,
                                   std::shared_ptr<Back> back);
  void _remove(const std::string& address);
  static Task<void> _removeSource(Library& library, std::string address,
                                  std::shared_ptr<Back> back);

  const SettingsServices& _s;
  std::function<void(const std::string&)> _say;
  std::shared_ptr<Back> _back = Back::to(this);

  struct Shown {
    std::string address;
    SettingsRow* row;
    Gtk::Button* check;
  };

  Gtk::Box _rows{Gtk::ORIENTATION_VERTICAL};
  std::vector<Shown> _shown;
  SettingsRow _progressRow;
  Gtk::Spinner _progressSpinner;
  SettingsButtonRow _addRow;
  Subscription _progressListener;
};

}  // namespace hv
