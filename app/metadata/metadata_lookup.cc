/*
 * Gives the program one entry point to the cover, photo and song-detail finders, and owns what
 * they share: the cover directory, the Deezer request queue and the online setting. The lookups
 * check that they run on the loop thread and pass the work to one finder; `init` and `clearCache`
 * also use the directory themselves. The cover finder is handed the details finder, and the photo
 * finder is handed the cover finder.
 */
#include "app/metadata/metadata_lookup.h"

#include "app/async/loop_thread.h"
#include "app/metadata/cover_rules.h"

namespace hv {

using namespace std::chrono_literals;

// The cover finder holds references to `onlineLookup`, `smallFileReader` and `computerCoverArt`,
// so a value assigned after construction is seen by later searches. Members are built in
// declaration order: `userAgent` must stay declared ahead of `_deezer`, which reads it.
MetadataLookup::MetadataLookup(Collaborators c)
    : _directory(c.coverDirectory),
      _deezer(c.http, {{"User-Agent", userAgent}}, 10s, 250ms),
      _details({.http = c.http,
                .musicBrainz = c.endpoints.musicBrainz,
                .online = onlineLookup,
                .keepAlive = [this] { return _share(); }}),
      _covers({.http = c.http,
               .directory = _directory,
               .tagReader = c.tagReader,
               .online = onlineLookup,
               .smallFileReader = smallFileReader,
               .computerCoverArt = computerCoverArt,
               .coversChanged = coversChanged,
               .keepAlive = [this] { return _share(); }},
              {.http = c.http, .endpoints = c.endpoints, .details = _details, .deezer = _deezer}),
      _photos({.directory = _directory,
               .covers = _covers,
               .online = onlineLookup,
               .computerArtistArt = computerArtistArt,
               .artistPhotosChanged = artistPhotosChanged,
               .keepAlive = [this] { return _share(); }},
              {.services = {.http = c.http,
                            .endpoints = c.endpoints,
                            .details = _details,
                            .deezer = _deezer},
               .directory = _directory,
               .epochClock = c.epochClock,
               .keepAlive = [this] { return _share(); }}) {}

MetadataLookup::~MetadataLookup() = default;

// A running search holds the lookup alive to its end, when something shares it at all.
std::shared_ptr<const void> MetadataLookup::_share() {
  // Without a shared owner this is a null pointer, where `shared_from_this` would throw.
  return weak_from_this().lock();
}

Task<void> MetadataLookup::init() {
  assertOnLoopThread();
  auto listing = _directory.list();
  co_await std::move(listing);
}

// Not a coroutine itself: the thread check runs at the call, and the finder's task goes to the
// caller unwrapped.
Task<std::optional<std::string>> MetadataLookup::cover(TrackRef track) {
  assertOnLoopThread();
  return _covers.cover(std::move(track), true);
}

Task<std::optional<std::string>> MetadataLookup::cover(TrackRef track, bool online) {
  assertOnLoopThread();
  return _covers.cover(std::move(track), online);
}

std::optional<std::string> MetadataLookup::cachedCoverPath(const Track& track) const {
  assertOnLoopThread();
  return _covers.cachedPath(track);
}

std::optional<std::string> MetadataLookup::cachedCoverName(const Track& track) {
  assertOnLoopThread();
  return _covers.cachedName(track);
}

Task<std::optional<std::string>> MetadataLookup::storeCover(TrackRef track, Bytes bytes) {
  assertOnLoopThread();
  return _covers.store(std::move(track), std::move(bytes));
}

Task<void> MetadataLookup::clearCache() {
  assertOnLoopThread();
  // Memory is emptied before the first wait, so the paths known so far are no longer handed out
  // while their files are being deleted.
  _covers.clear();
  _photos.clear();
  _details.clear();
  auto removing = _directory.clear();
  co_await std::move(removing);
}

Task<std::optional<std::string>> MetadataLookup::artistImage(std::string name,
                                                             std::vector<TrackRef> tracks) {
  assertOnLoopThread();
  return _photos.image(std::move(name), std::move(tracks));
}

std::optional<std::string> MetadataLookup::cachedArtistPhoto(const std::string& name) {
  assertOnLoopThread();
  return _photos.cachedPhoto(name);
}

std::optional<std::string> MetadataLookup::cachedArtistImage(const std::string& name,
                                                             const std::vector<TrackRef>& tracks) {
  assertOnLoopThread();
  return _photos.cachedImage(name, tracks);
}

// Needs no loop check: the result depends on the name alone and no member is touched.
std::string MetadataLookup::normArtist(std::string_view name) {
  return cover_rules::normArtist(name);
}

Task<std::shared_ptr<const OnlineInfo>> MetadataLookup::info(TrackRef track) {
  assertOnLoopThread();
  return _details.info(std::move(track));
}

}  // namespace hv
