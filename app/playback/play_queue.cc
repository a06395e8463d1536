/*
 * Keeps the songs in list order and plays them through a separate order of indices into that list,
 * so shuffling never moves a song. The place in the list is an index into the order, and reaching
 * a song takes both lookups. Moving on has two halves: a step is first worked out, which may take
 * a song out of the up-next queue, and `select` then makes it current. An up-next song leaves the
 * place untouched, so the list resumes after the song it interrupted.
 */
#include "app/playback/play_queue.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace hv {

// Leaves `_index` as it was, possibly outside the new list, so the place returned has to go
// through `select` before the current place is read.
int PlayQueue::replace(std::vector<TrackRef> tracks, bool shuffle, std::optional<int> startIndex) {
  const int n = static_cast<int>(tracks.size());
  _tracks = std::move(tracks);
  _shuffle = shuffle;
  _order.resize(n);
  std::iota(_order.begin(), _order.end(), 0);
  // An index outside the list counts as none rather than reading past the list.
  if (startIndex && (*startIndex < 0 || *startIndex >= n)) startIndex.reset();
  if (!shuffle) return startIndex.value_or(0);
  _shuffleInPlace(_order);
  if (startIndex) {
    auto at = std::find(_order.begin(), _order.end(), *startIndex);
    // Brings the start song to the front and shifts those before it back by one: with start 3, {2,
    // 0, 3, 1} becomes {3, 2, 0, 1}.
    std::rotate(_order.begin(), at, at + 1);
  }
  return 0;
}

void PlayQueue::restore(std::vector<TrackRef> tracks, std::vector<int> order, int index,
                        bool shuffle, std::vector<TrackRef> upNext) {
  const int n = static_cast<int>(tracks.size());
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  bool permutation = static_cast<int>(sorted.size()) == n;
  // Sorted, a valid order reads 0 to n-1, which rules out gaps, repeats and indices outside the
  // list in one pass.
  for (int i = 0; permutation && i < n; ++i) permutation = sorted[i] == i;
  if (!permutation) throw std::invalid_argument("the play order does not match the list");
  // This also rejects an empty list, since no index is below an `n` of 0.
  if (index < 0 || index >= n) throw std::invalid_argument("the place in the list is outside it");
  const auto missing = [](const TrackRef& song) { return !song; };
  if (std::any_of(tracks.begin(), tracks.end(), missing) ||
      std::any_of(upNext.begin(), upNext.end(), missing))
    throw std::invalid_argument("a song of the list is missing");
  _tracks = std::move(tracks);
  _order = std::move(order);
  _index = index;
  _shuffle = shuffle;
  _upNext = std::move(upNext);
}

void PlayQueue::_shuffleInPlace(std::vector<int>& order) {
  // Fisher-Yates from the back: each place swaps with itself or an earlier one. With no entries or
  // one, the loop body never runs.
  for (std::size_t k = order.size(); k-- > 1;) {
    std::uniform_int_distribution<std::size_t> pick(0, k);
    std::swap(order[k], order[pick(_random)]);
  }
}

bool PlayQueue::setShuffle(bool on) {
  const bool reorder = !_order.empty() && on != _shuffle;
  if (reorder) {
    const int current = _order[_index];
    const int n = static_cast<int>(_tracks.size());
    if (on) {
      // The current song first, the rest shuffled after it.
      std::vector<int> rest;
      for (int i = 0; i < n; ++i)
        if (i != current) rest.push_back(i);
      _shuffleInPlace(rest);
      _order = {current};
      _order.insert(_order.end(), rest.begin(), rest.end());
      _index = 0;
    } else {
      // In list order a song's place equals its list index: with order {2, 0, 1} at place 0, song
      // 2 is current and the place becomes 2.
      std::iota(_order.begin(), _order.end(), 0);
      _index = current;
    }
  }
  _shuffle = on;
  return reorder;
}

void PlayQueue::enqueue(const std::vector<TrackRef>& songs) {
  _upNext.insert(_upNext.end(), songs.begin(), songs.end());
}

bool PlayQueue::removeFromUpNext(int index) {
  if (index < 0 || index >= static_cast<int>(_upNext.size())) return false;
  _upNext.erase(_upNext.begin() + index);
  return true;
}

std::optional<PlayQueue::Step> PlayQueue::takeFromUpNext(int index) {
  if (index < 0 || index >= static_cast<int>(_upNext.size())) return std::nullopt;
  // The song is copied into the step before `erase` destroys its entry.
  Step now{_index, _upNext[index]};
  _upNext.erase(_upNext.begin() + index);
  return now;
}

std::optional<PlayQueue::Step> PlayQueue::step(int delta) {
  // However large `delta` is, one queued song is taken, and this works even when the list is
  // empty.
  if (delta > 0 && !_upNext.empty()) {
    Step next{_index, _upNext.front()};
    _upNext.erase(_upNext.begin());
    return next;
  }
  if (_order.empty()) return std::nullopt;
  const int n = size();
  // Back from an up-next song is the list song it followed.
  if (delta < 0 && _playingQueued) return Step{_index, nullptr};
  // Adding `n` before the second remainder keeps a backward step from going negative: from place 0
  // of 5, -1 gives 4.
  return Step{((_index + delta) % n + n) % n, nullptr};
}

std::optional<PlayQueue::Step> PlayQueue::stepAhead(int ahead) const {
  if (ahead < 1 || ahead >= size()) return std::nullopt;
  return Step{(_index + ahead) % size(), nullptr};
}

TrackRef PlayQueue::select(const Step& step) {
  if (step.queued) {
    _playingQueued = true;
    _queuedTrack = step.queued;
    return step.queued;
  }
  // The index is not checked here, so the step must belong to the present order.
  _index = step.index;
  _playingQueued = false;
  _queuedTrack = nullptr;
  return _tracks[_order[_index]];
}

TrackRef PlayQueue::next() const {
  if (!_upNext.empty()) return _upNext.front();
  const int n = size();
  // A list of one gives none here, although `step(1)` would wrap round to the same song.
  if (n < 2) return nullptr;
  return _tracks[_order[(_index + 1) % n]];
}

std::vector<TrackRef> PlayQueue::upcomingInList(std::size_t count) const {
  std::vector<TrackRef> ahead;
  const std::size_t n = _order.size();
  // Stopping at `n` - 1 songs keeps the current one out; from place 3 of 5, a count of 3 gives
  // places 4, 0 and 1.
  for (std::size_t k = 1; k <= count && k < n; ++k)
    ahead.push_back(_tracks[_order[(_index + k) % n]]);
  return ahead;
}

std::vector<TrackRef> PlayQueue::comingUp(std::size_t count) const {
  std::vector<TrackRef> next;
  for (const auto& song : _upNext) {
    if (next.size() == count) return next;
    next.push_back(song);
  }
  const std::size_t n = _order.size();
  for (std::size_t k = 1; next.size() < count && k < n; ++k)
    next.push_back(_tracks[_order[(_index + k) % n]]);
  return next;
}

std::vector<TrackRef> PlayQueue::asHeard() const {
  std::vector<TrackRef> heard;
  const int n = size();
  // No wrapping here: at place 1 of 4 with Q playing and U queued, the result is places 0 and 1,
  // Q, U, then places 2 and 3, and `heardIndex` is 2.
  for (int k = 0; k < n && k <= _index; ++k) heard.push_back(_tracks[_order[k]]);
  if (_playingQueued && _queuedTrack) heard.push_back(_queuedTrack);
  heard.insert(heard.end(), _upNext.begin(), _upNext.end());
  for (int k = _index + 1; k < n; ++k) heard.push_back(_tracks[_order[k]]);
  return heard;
}

int PlayQueue::heardIndex() const {
  if (_order.empty()) return 0;
  return _playingQueued ? _index + 1 : _index;
}

bool PlayQueue::refresh(const std::function<TrackRef(const std::string& path)>& fresher) {
  bool changed = false;
  for (auto& song : _tracks) {
    // Records are compared by pointer, not content, and swapped where they stand, so the play
    // order stays valid.
    if (auto fresh = fresher(song->path()); fresh && fresh != song) {
      song = std::move(fresh);
      changed = true;
    }
  }
  return changed;
}

}  // namespace hv
