/*
 * Lists the library's web sources with a song count and two buttons each, under them the progress
 * of tag reading and a row that opens the address dialog. A click marks the address where needed
 * and spawns a static coroutine, which works on the library and reports back through the shared
 * `_back`. That object holds the set of addresses being checked and a pointer to the section, so
 * work can finish after the section is gone. Rows are drawn from the library, never from the
 * coroutine's result.
 */
#include "app/ui/settings/web_music_section.h"

#include <algorithm>
#include <stdexcept>

#include "app/library/pc_track_ref.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"

namespace hv {

std::string WebMusicSection::songsFound(std::size_t songs) {
  return songCount(songs) + " found";
}

std::string WebMusicSection::progressText(int done, int total) {
  return wholeNumber(done) + " of " + wholeNumber(total);
}

WebMusicSection::WebMusicSection(const SettingsServices& services,
                                 std::function<void(const std::string&)> say)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _s(services),
      _say(std::move(say)),
      _progressRow("emblem-synchronizing-symbolic", kEnriching),
      _addRow("insert-link-symbolic", kAdd, kAddText) {
  pack_start(*sectionHeading(kTitle), Gtk::PACK_SHRINK);
  pack_start(_rows, Gtk::PACK_SHRINK);
  _progressSpinner.set_size_request(24, 24);
  setAccessibleName(_progressSpinner, kEnriching);
  _progressRow.setEnd(_progressSpinner);
  pack_start(_progressRow, Gtk::PACK_SHRINK);
  _addRow.signal_clicked().connect([this] {
    if (_s.showWebAddressDialog) _s.showWebAddressDialog(*this);
  });
  pack_start(_addRow, Gtk::PACK_SHRINK);
  show_all();
  if (_s.enrichProgress)
    _progressListener = _s.enrichProgress->subscribe(
        [this](const EnrichProgress& progress) { _showProgress(progress); });
  // Must follow show_all(), which also made the progress row visible; this hides it again when no
  // reading is running.
  refresh();
}

WebMusicSection::~WebMusicSection() {
  // Coroutines still running share `_back` and test this pointer after their last wait, so they
  // end without touching the destroyed widgets.
  _back->owner = nullptr;
}

// Leaves out sources that are PC paths and keeps the library's order, which _showSources()
// compares against the rows on screen.
std::vector<std::string> WebMusicSection::_listed() const {
  std::vector<std::string> listed;
  for (const auto& source : _s.library.webSources())
    if (!PcTrackRef::isPcPath(source)) listed.push_back(source);
  return listed;
}

void WebMusicSection::refresh() {
  _showSources();
  _showProgress(_s.enrichProgress ? _s.enrichProgress->value() : EnrichProgress());
}

void WebMusicSection::_showSources() {
  const std::vector<std::string> listed = _listed();
  // Length and order count too: one address added, removed or moved makes the lists differ and
  // rebuilds every row. Otherwise the existing widgets stay and only their texts and buttons are
  // updated below.
  const bool same = std::equal(
      listed.begin(), listed.end(), _shown.begin(), _shown.end(),
      [](const std::string& address, const Shown& shown) { return address == shown.address; });
  if (!same) {
    // Emptied first because its entries point at the widgets destroyed on the next line.
    _shown.clear();
    for (auto* row : _rows.get_children()) gtk_widget_destroy(row->gobj());
    for (const auto& address : listed) {
      auto* row = Gtk::make_managed<SettingsRow>("insert-link-symbolic", address);
      setAccessibleName(*row, address);
      row->title().set_line_wrap(false);
      row->title().set_lines(1);
      row->title().set_ellipsize(Pango::ELLIPSIZE_END);
      auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      auto* check = iconButton("view-refresh-symbolic", 24, kCheck);
      // The address is captured by value, as `listed` ends with this call while the handler lives
      // as long as the button.
      check->signal_clicked().connect([this, address] { _refreshWeb(address); });
      auto* remove = iconButton("user-trash-symbolic", 24, kRemove);
      remove->signal_clicked().connect([this, address] { _remove(address); });
      buttons->pack_start(*check, Gtk::PACK_SHRINK);
      buttons->pack_start(*remove, Gtk::PACK_SHRINK);
      row->setEnd(*buttons);
      _rows.pack_start(*row, Gtk::PACK_SHRINK);
      row->show();
      _shown.push_back({address, row, check});
    }
  }
  for (const auto& shown : _shown) {
    shown.row->setText(songCount(_s.library.webTrackCount(shown.address)));
    shown.check->set_sensitive(!_back->refreshing.contains(shown.address));
  }
}

// No value hides the row and stops the spinner; a pair such as (3, 20) shows "3 of 20".
void WebMusicSection::_showProgress(const EnrichProgress& progress) {
  _progressRow.set_visible(progress.has_value());
  if (!progress) {
    _progressSpinner.stop();
    return;
  }
  _progressRow.setText(progressText(progress->first, progress->second));
  _progressSpinner.start();
}

void WebMusicSection::_refreshWeb(const std::string& address) {
  // The insert fails for an address already being checked, so a second request starts nothing.
  // Drawing the sources next turns the new mark into a disabled button.
  if (!_back->refreshing.insert(address).second) return;
  _showSources();
  spawn(_refreshSource(_s, address, _back), "checking a web source for new songs");
}

// Takes its arguments by value so that they live in the coroutine's frame, whatever happens to the
// section or the clicked row.
Task<void> WebMusicSection::_refreshSource(SettingsServices services, std::string address,
                                           std::shared_ptr<Back> back) {
  std::optional<std::string> message;
  try {
    // Thrown inside the try, so an unset hook ends like a failed check: the sentence is said and
    // the mark removed.
    if (!services.resolveSource) throw std::runtime_error(kCannotCheck);
    auto resolving = services.resolveSource(address);
    std::vector<Track> tracks = co_await std::move(resolving);
    // An empty answer would wipe the source's songs: keep them instead.
    if (tracks.empty()) throw std::runtime_error(kNothingFound);
    // Read after the wait, since the list may have changed meanwhile. If the address is gone,
    // `message` stays unset and nothing is said.
    const auto& sources = services.library.webSources();
    // A source removed while it was looked at stays removed.
    if (std::find(sources.begin(), sources.end(), address) != sources.end()) {
      // Counted before the move below hands the tracks away.
      const std::size_t found = tracks.size();
      auto saving = services.library.addWebSource(address, std::move(tracks));
      co_await std::move(saving);
      if (services.startEnrichment) services.startEnrichment();
      message = songsFound(found);
    }
  } catch (const Glib::Error& error) {
    message = error.what();
  } catch (const std::exception& error) {
    message = error.what();
  }
  // Reached after success and failure alike, and before the owner test. It must precede
  // _showSources(), which would otherwise leave the button disabled.
  back->refreshing.erase(address);
  WebMusicSection* section = back->owner;
  if (!section) co_return;
  section->_showSources();
  if (message) section->_say(*message);
}

void WebMusicSection::_remove(const std::string& address) {
  spawn(_removeSource(_s.library, address, _back), "removing a web source");
}

Task<void> WebMusicSection::_removeSource(Library& library, std::string address,
                                          std::shared_ptr<Back> back) {
  std::optional<std::string> failure;
  try {
    auto removing = library.removeWebSource(address);
    co_await std::move(removing);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Success is silent and redraws nothing here; the row goes when the sources are next shown.
  if (failure && back->owner) back->owner->_say(*failure);
}

}  // namespace hv
