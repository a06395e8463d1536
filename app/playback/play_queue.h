// PlayQueue: the list being played, its play order and shuffle, the place in it, and the
// up-next queue that goes before the rest of the list.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/library/track.h"

namespace hv {

/// Plain data: no players, timers or loop. The engine owns one and asks it which song
/// comes where; it alone changes it. A song from the up-next queue is played "between"
/// the list's songs: the place in the list stays where it was while it plays.
class PlayQueue {
 public:
  /// The song to load next: a place in the play order, and the up-next song to play there
  /// instead of the list's song (none for the list's own).
  struct Step {
    int index = 0;
    TrackRef queued{};
  };

  /// Replaces the list. With `shuffle` the order is shuffled, the start song first; a start
  /// outside the list counts as none. Gives the place in the order to start from.
  int replace(std::vector<TrackRef> tracks, bool shuffle, std::optional<int> startIndex);
  /// Takes over a saved list as it was. Raises std::invalid_argument, changing nothing, when
  /// the order is no permutation of the list, the place is outside it or a song is missing.
  void restore(std::vector<TrackRef> tracks, std::vector<int> order, int index, bool shuffle,
               std::vector<TrackRef> upNext);

  bool empty() const { return _order.empty(); }
  int size() const { return static_cast<int>(_order.size()); }
  const std::vector<TrackRef>& tracks() const { return _tracks; }
  const std::vector<int>& order() const { return _order; }
  int index() const { return _index; }
  bool shuffled() const { return _shuffle; }

  /// Turns shuffle on or off, keeping the current song where the listener is. Gives whether
  /// the play order changed.
  bool setShuffle(bool on);

  // The up-next queue.
  const std::vector<TrackRef>& upNext() const { return _upNext; }
  void enqueue(const std::vector<TrackRef>& songs);
  /// False when there is no such entry.
  bool removeFromUpNext(int index);
  void clearUpNext() { _upNext.clear(); }
  /// Takes entry `index` out of the up-next queue, to play now where the list stands; the
  /// rest of the queue stays. None when there is no such entry.
  std::optional<Step> takeFromUpNext(int index);

  /// Where `delta` songs from here leads: forward, the up-next queue's first song (taken
  /// out of the queue); back from an up-next song, the list song it was played after.
  /// None when there is nothing to play.
  std::optional<Step> step(int delta);
  /// The list song `ahead` places after the current one (1 is the next), for a jump there:
  /// the songs between are passed over and the up-next queue stays. None when the list has
  /// no such place (it never comes round to the current song).
  std::optional<Step> stepAhead(int ahead) const;
  /// Makes `step` the current song and gives it.
  TrackRef select(const Step& step);
  /// The up-next song being played, or none when the list's song is.
  TrackRef playingQueued() const { return _playingQueued ? _queuedTrack : nullptr; }
  /// The step that plays the current song again.
  Step current() const { return Step{_index, playingQueued()}; }

  /// The song after the current one: the up-next queue's first, else the list's next
  /// (none in a list of one).
  TrackRef next() const;
  /// The next `count` songs of the list after the current one; never the up-next queue.
  std::vector<TrackRef> upcomingInList(std::size_t count) const;
  /// The next `count` songs to be heard: the up-next queue first, then the list.
  std::vector<TrackRef> comingUp(std::size_t count) const;
  /// Every song in the order it is heard: the list up to the current song, the up-next song
  /// playing, the up-next queue, then the rest of the list.
  std::vector<TrackRef> asHeard() const;
  /// The current song's place in `asHeard`.
  int heardIndex() const;

  /// Puts in the library's newer record of each song, found by path. Gives whether any
  /// changed.
  bool refresh(const std::function<TrackRef(const std::string& path)>& fresher);

 private:
  void _shuffleInPlace(std::vector<int>& order);

  std::vector<TrackRef> _tracks;
  std::vector<int> _order;
  int _index = 0;
  bool _shuffle = false;
  std::mt19937 _random{std::random_device{}()};
  std::vector<TrackRef> _upNext;
  bool _playingQueued = false;
  TrackRef _queuedTrack;
};

}  // namespace hv
