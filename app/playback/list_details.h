// ListDetails: keeping the songs of the list being played up to date with what is known
// of them, from the library and from the tags of songs it does not hold.
#pragma once

#include <functional>
#include <string>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/library.h"
#include "app/library/track.h"
#include "app/playback/play_queue.h"
#include "app/playback/song_sources.h"
#include "app/playback/track_publisher.h"

namespace hv {

/// Owned by the engine. Whenever the library changes, and as the tags of the list's
/// other songs are read, each song of the list (and the current one as shown) is replaced
/// by its newer record. Loop thread only.
class ListDetails {
 public:
  ListDetails(Library& library, PlayQueue& queue, SongSources& sources, TrackPublisher& publisher);
  ListDetails(const ListDetails&) = delete;
  ListDetails& operator=(const ListDetails&) = delete;

  /// A new list: the tags of its web and SSH songs the library does not hold are read,
  /// and a reading for the list before ends.
  void listReplaced();

 private:
  void _onLibraryChanged();
  void _refresh(const std::function<TrackRef(const std::string& path)>& fresher);

  Library& _library;
  PlayQueue& _queue;
  SongSources& _sources;
  TrackPublisher& _publisher;
  int _libraryRevision = -1;
  Subscription _libraryListener;
  /// Reading the tags of the list's songs the library does not hold; a new list ends it.
  TaskScope _reading;
};

}  // namespace hv
