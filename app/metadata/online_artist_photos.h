// OnlineArtistPhotos: an artist's photo from Deezer, or from Wikimedia Commons found
// through MusicBrainz and Wikidata.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/metadata/cover_directory.h"
#include "app/metadata/no_photo_list.h"
#include "app/metadata/online_services.h"
#include "app/metadata/request_queue.h"

namespace hv {

/// Asks the services in turn and downloads the first picture that is one. A search that
/// found nothing (with no service in trouble) goes on the no-photo list and is not repeated
/// for a month. Loop thread only.
class OnlineArtistPhotos {
 public:
  struct Collaborators {
    OnlineServices services;
    /// Where the no-photo list is kept.
    CoverDirectory& directory;
    /// The no-photo list's clock; the system clock when unset.
    NoPhotoList::EpochClock epochClock;
    KeepAlive keepAlive;
  };

  explicit OnlineArtistPhotos(Collaborators collaborators);

  /// Reads the no-photo list, once; before any search.
  Task<void> prepare() { return _noPhoto.load(); }
  /// The artist's photo as downloaded, or none.
  Task<std::optional<Bytes>> find(std::string name, std::string norm, std::vector<TrackRef> tracks);
  /// Forgets the no-photo list.
  void clear() { _noPhoto.clear(); }

 private:
  Task<std::optional<std::string>> _deezerPhoto(std::string name, std::string norm,
                                                std::vector<TrackRef> tracks);
  Task<int> _deezerAlbumMatches(std::string artistId, std::set<std::string> albums);
  Task<std::optional<std::string>> _wikidataPhoto(std::string name, std::string norm);

  Collaborators _c;
  RequestQueue _wikidata;
  NoPhotoList _noPhoto;
};

}  // namespace hv
