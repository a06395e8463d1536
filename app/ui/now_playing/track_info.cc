/*
 * Shows the current song's texts and chips in one scrolling column. setTrack and the three player
 * subscriptions all lead to _refresh, which reads the song, stream title, hold message and online
 * details afresh, so it need not know which of them changed. The chip texts and the album line
 * come from two free functions that touch no widgets.
 */
#include "app/ui/now_playing/track_info.h"

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/source_mark.h"

namespace hv {
namespace {

constexpr const char* kUnknownGenre = "Unknown Genre";

}  // namespace

std::vector<std::string> songChips(const Track& song, const std::optional<SongDetails>& details) {
  std::vector<std::string> chips;
  if (const auto mark = sourceMarkOf(song)) chips.push_back(mark->name);
  if (!song.genre().empty() && song.genre() != kUnknownGenre) chips.push_back(song.genre());
  if (details) {
    // The song's own year wins because albumLine already shows it: a song from 1999 gets "(1999)"
    // after its album and no "Released" chip.
    if (auto year = details->year(); year && !song.year()) chips.push_back("Released " + *year);
    if (details->releaseTitle && !details->releaseTitle->empty() &&
        lowerCase(*details->releaseTitle) != lowerCase(song.album()))
      chips.push_back("On \u201c" + *details->releaseTitle + "\u201d");
    for (const auto& tag : details->tags)
      if (!tag.empty()) chips.push_back(tag);
  }
  return chips;
}

std::string albumLine(const Track& song) {
  if (!song.year()) return song.album();
  return song.album() + " (" + std::to_string(*song.year()) + ")";
}

TrackInfo::TrackInfo(AppServices& services) : _s(services) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_height(true);
  get_style_context()->add_class("track-info");

  _title.get_style_context()->add_class("song-title");
  _title.set_line_wrap(true);
  _title.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  _title.set_lines(2);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _subtitle.get_style_context()->add_class("song-artist");
  _album.get_style_context()->add_class("song-album");
  for (auto* line : {&_subtitle, &_album}) {
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_single_line_mode(true);
  }
  for (auto* line : {&_title, &_subtitle, &_album, &_holdText}) line->set_xalign(0);
  _column.pack_start(_title, Gtk::PACK_SHRINK);
  _column.pack_start(_subtitle, Gtk::PACK_SHRINK);
  _column.pack_start(_album, Gtk::PACK_SHRINK);
  _column.pack_start(_holdRow, Gtk::PACK_SHRINK);
  _holdText.set_line_wrap(true);
  _holdText.get_style_context()->add_class("tertiary");
  auto* offline = icon("network-offline-symbolic", 24);
  offline->get_style_context()->add_class("tertiary");
  _holdRow.pack_start(*offline, Gtk::PACK_SHRINK);
  _holdRow.pack_start(_holdText, Gtk::PACK_EXPAND_WIDGET);
  _holdRow.show_all();
  // This has to follow the row's own show_all(), which does nothing on a widget so marked and
  // would leave the icon and text unshown. The column's show_all() then passes the row by, and
  // _refresh sets its visibility.
  _holdRow.set_no_show_all(true);

  _chips.set_selection_mode(Gtk::SELECTION_NONE);
  _chips.set_homogeneous(false);
  _chips.set_column_spacing(8);
  _chips.set_row_spacing(8);
  _chips.set_max_children_per_line(20);
  _chips.set_margin_top(8);
  _chips.set_no_show_all(true);
  _column.pack_start(_chips, Gtk::PACK_SHRINK);

  _column.set_valign(Gtk::ALIGN_START);
  _column.show_all();
  add(_column);

  auto refresh = [this] { _refresh(); };
  _listeners.push_back(_s.player.streamTitle.subscribe([refresh](const auto&) { refresh(); }));
  _listeners.push_back(_s.player.holdMessage.subscribe([refresh](const auto&) { refresh(); }));
  _listeners.push_back(_s.player.onlineInfo.subscribe([refresh](const auto&) { refresh(); }));
  show();
}

void TrackInfo::setTrack(TrackRef song) {
  _song = std::move(song);
  _refresh();
}

void TrackInfo::_refresh() {
  // The player can report changes before the first setTrack. A null song also ends here, leaving
  // the earlier texts in place.
  if (!_song) return;
  const Track& song = *_song;
  const auto& announced = _s.player.streamTitle.value();
  _title.set_text(announced && !announced->empty() ? *announced : song.title());
  // For a live song its own title moves to the second line: station "Radio A" announcing "Song B"
  // shows "Song B" above "Radio A".
  _subtitle.set_text(song.live() ? song.title() : song.artist());
  _album.set_text(albumLine(song));
  // The line is empty only when the song has neither album nor year; hiding the label also removes
  // its spacing from the column.
  _album.set_visible(!_album.get_text().empty());

  const auto& held = _s.player.holdMessage.value();
  _holdText.set_text(held.value_or(""));
  _holdRow.set_visible(held.has_value());

  std::vector<std::string> chips =
      songChips(song, _s.pictures.details(_s.player.onlineInfo.value()));
  // Refreshes also come from stream title and hold changes, so the chip widgets are rebuilt only
  // when their texts differ.
  if (chips != _chipTexts) {
    _chipTexts = std::move(chips);
    // get_children returns a separate list, so deleting children does not disturb the loop.
    for (auto* child : _chips.get_children()) delete child;  // managed chips
    for (const auto& text : _chipTexts) {
      auto* chip = label(text, "chip");
      setAccessibleName(*chip, text);
      auto* holder = Gtk::make_managed<Gtk::FlowBoxChild>();
      holder->add(*chip);
      _chips.add(*holder);
    }
    // show_all() stops at a box marked no_show_all, so the new holders are shown one by one.
    for (auto* child : _chips.get_children()) child->show();
  }
  _chips.set_visible(!_chipTexts.empty());
}

}  // namespace hv
