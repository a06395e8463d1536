// Album: the tracks the library files under one album key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/library/track.h"

namespace hv {

/// Built by the library while indexing; never stored.
struct Album {
  static constexpr const char* kVariousArtists = "Various Artists";
  static constexpr const char* kUnknownArtist = "Unknown Artist";

  std::string title{};
  std::vector<std::shared_ptr<const Track>> tracks{};
  std::string artist = kUnknownArtist;
  std::optional<int> year{};

  /// Once every track is filed: orders the tracks by disc, number and path, and derives the
  /// album artist (the one artist text, or "Various Artists") and the earliest year.
  void finish();
};

/// Holds the current track for the screens. Setting the very same object again is silent;
/// any other object, even an equal track, notifies. Loop thread only.
class TrackNotifier : public ChangeNotifier {
 public:
  const std::shared_ptr<const Track>& value() const { return _value; }
  void setValue(std::shared_ptr<const Track> track) {
    if (track == _value) return;
    _value = std::move(track);
    notifyListeners();
  }

 private:
  std::shared_ptr<const Track> _value;
};

}  // namespace hv
