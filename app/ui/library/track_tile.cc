/*
 * Builds one song row from left to right and keeps its highlight in step with the player. The
 * constructor lays out the widgets, names the row for screen readers, then subscribes to
 * nowPlaying and calls _followCurrent once itself, so a row made while its song plays is
 * highlighted at once. Taps go to the callback the creator passed in, while long presses and the
 * queue button act on this song alone.
 */
#include "app/ui/library/track_tile.h"

#include "app/ui/library/play_options.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/cover_art.h"
#include "app/ui/widgets/duration_text.h"
#include "app/ui/widgets/source_mark.h"

namespace hv {

TrackTile::TrackTile(AppServices& services, TrackRef track, std::function<void()> onTap,
                     std::optional<int> number)
    : _s(services), _track(std::move(track)), _onTap(std::move(onTap)), _number(number) {
  get_style_context()->add_class("track-tile");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  row->set_margin_start(20);
  row->set_margin_end(12);
  row->set_margin_top(4);
  row->set_margin_bottom(4);

  if (_number) {
    auto* lead = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    lead->set_size_request(48, 52);
    _numberLabel = label(std::to_string(*_number), "secondary track-number");
    _numberLabel->set_no_show_all(true);
    _numberLabel->set_halign(Gtk::ALIGN_CENTER);
    lead->set_center_widget(*_numberLabel);
    _playing = icon("audio-volume-high-symbolic", 24);
    _playing->get_style_context()->add_class("primary");
    // The row's show_all() below skips a widget marked like this, so the icon stays hidden until
    // _followCurrent shows it.
    _playing->set_no_show_all(true);
    _playing->hide();
    lead->pack_start(*_playing, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*lead, Gtk::PACK_SHRINK);
  } else {
    row->pack_start(*Gtk::make_managed<CoverArt>(_s.pictures, _track, 52, 8, false),
                    Gtk::PACK_SHRINK);
  }

  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  text->set_valign(Gtk::ALIGN_CENTER);
  _title = label(_track->title(), "track-title");
  const std::string subtitleText = _track->artist() + " \u2013 " + _track->album();
  auto* subtitle = label(subtitleText, "secondary");
  for (auto* line : {_title, subtitle}) {
    line->set_xalign(0);
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_single_line_mode(true);
    text->pack_start(*line, Gtk::PACK_SHRINK);
  }
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);

  const auto mark = sourceMarkOf(*_track);
  if (mark) {
    auto* image = sourceMarkIcon(*mark);
    image->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*image, Gtk::PACK_SHRINK);
  }
  std::string lengthText;
  if (_track->durationMs() > 0) {
    lengthText = formatDuration(*_track->duration());
    auto* length = label(lengthText, "time");
    length->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*length, Gtk::PACK_SHRINK);
  }
  auto* queue = iconButton("list-add-symbolic", 28, "Add to queue");
  queue->set_size_request(56, 56);
  queue->set_valign(Gtk::ALIGN_CENTER);
  queue->signal_clicked().connect([this] { queueTracks(*this, _s, {_track}, _track->title()); });
  row->pack_start(*queue, Gtk::PACK_SHRINK);
  row->show_all();
  add(*row);
  // setText drops empty strings, so a song numbered 3 with no mark and no length reads as "3", the
  // title, then the subtitle.
  setText({_number ? std::to_string(*_number) : std::string(), _track->title(), subtitleText,
           mark ? std::string(mark->name) : std::string(), lengthText});

  _nowPlaying = _s.player.nowPlaying.addListener([this] { _followCurrent(); });
  _followCurrent();
}

TrackTile::~TrackTile() = default;

void TrackTile::_followCurrent() {
  const TrackRef& playing = _s.player.nowPlaying.value();
  // Compares the songs rather than the pointers, so another Track object that is equal also
  // counts. With nothing playing, no row is current.
  const bool current = playing && *playing == *_track;
  // Leaves early when the flag and the style class already agree, so a song change restyles only
  // the rows that gain or lose the highlight.
  if (current == _current && _title->get_style_context()->has_class("current") == current) return;
  _current = current;
  auto style = _title->get_style_context();
  if (current)
    style->add_class("current");
  else
    style->remove_class("current");
  // The number and the icon are created together, so one check covers both; a row with a cover
  // changes only its title.
  if (_numberLabel) {
    _numberLabel->set_visible(!current);
    _playing->set_visible(current);
  }
}

void TrackTile::onTap() {
  if (_onTap) _onTap();
}

void TrackTile::onLongPress() {
  showPlayOptions(*this, _s, _track->title(), {_track});
}

}  // namespace hv
