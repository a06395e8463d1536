#include "app/playback/list_details.h"

#include <map>
#include <memory>
#include <vector>

namespace hv {

ListDetails::ListDetails(Library& library, PlayQueue& queue, SongSources& sources,
                         TrackPublisher& publisher)
    : _library(library), _queue(queue), _sources(sources), _publisher(publisher) {
  _libraryListener = _library.addListener([this] { _onLibraryChanged(); });
  if (!_library.tracks().empty()) _onLibraryChanged();
}

void ListDetails::_onLibraryChanged() {
  if (_library.revision() == _libraryRevision) return;
  _libraryRevision = _library.revision();
  _refresh([this](const std::string& path) { return _library.trackByPath(path); });
}

// Songs the library does not hold would otherwise keep the names their addresses gave
// them: their tags are read as the library's are, and each record read replaces the song
// wherever it is in the list.
void ListDetails::listReplaced() {
  _reading.cancelAll();
  const auto web = _sources.web();
  if (!web) return;
  std::vector<TrackRef> strangers;
  for (const auto& song : _queue.tracks())
    if ((song->isRemote() || song->isSftp()) && !song->probed() && !song->live() &&
        !_library.trackByPath(song->path()))
      strangers.push_back(song);
  if (strangers.empty()) return;
  auto found = [this](const std::map<std::string, Track>& records) {
    std::map<std::string, TrackRef> shared;
    for (const auto& [path, record] : records)
      shared.emplace(path, std::make_shared<const Track>(record));
    _refresh([&](const std::string& path) -> TrackRef {
      // The library's record, once it holds the song, is the one to show.
      if (auto kept = _library.trackByPath(path)) return kept;
      const auto read = shared.find(path);
      return read == shared.end() ? nullptr : read->second;
    });
  };
  _reading.spawn(web->readDetails(std::move(strangers), std::move(found)),
                 "reading played songs' tags");
}

void ListDetails::_refresh(const std::function<TrackRef(const std::string& path)>& fresher) {
  if (_queue.tracks().empty()) return;
  if (!_queue.refresh(fresher)) return;
  _publisher.publishQueue(_queue);
  const auto current = _publisher.current();
  const auto fresh = current ? fresher(current->path()) : nullptr;
  if (!current || !fresh || current == fresh) return;
  _publisher.replaceCurrent(fresh);
}

}  // namespace hv
