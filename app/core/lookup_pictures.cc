/*
 * Passes picture requests from the screens to the metadata lookup and sends its change signals
 * back. Cached reads return the lookup's answer at once; the two awaited ones also turn a
 * std::exception into a diagnostic line and no picture, so a screen need not catch it.
 */
#include "app/core/lookup_pictures.h"

#include "app/async/diagnostic.h"

namespace hv {

// The handlers capture this, so the subscriptions are declared last: they are destroyed before the
// notifiers they reach. The int that comes with each change is dropped.
LookupPictures::LookupPictures(std::shared_ptr<MetadataLookup> lookup)
    : _lookup(std::move(lookup)),
      _coversSubscription(_lookup->coversChanged.subscribe([this](int) { _covers.notify(); })),
      _photosSubscription(
          _lookup->artistPhotosChanged.subscribe([this](int) { _photos.notify(); })) {}

std::optional<std::string> LookupPictures::cachedCoverPath(const Track& song) {
  return _lookup->cachedCoverPath(song);
}

Task<std::optional<std::string>> LookupPictures::cover(TrackRef song, bool online) {
  // The task is made inside the try as well as awaited there, so a throw at either point becomes
  // no picture.
  try {
    auto finding = _lookup->cover(std::move(song), online);
    co_return co_await std::move(finding);
  } catch (const std::exception& error) {
    printDiagnostic(std::string("No cover: ") + error.what());
    co_return std::nullopt;
  }
}

std::optional<std::string> LookupPictures::cachedArtistPhoto(const std::string& name) {
  return _lookup->cachedArtistPhoto(name);
}

std::optional<std::string> LookupPictures::cachedArtistImage(const std::string& name,
                                                             const std::vector<TrackRef>& songs) {
  return _lookup->cachedArtistImage(name, songs);
}

Task<std::optional<std::string>> LookupPictures::artistImage(std::string name,
                                                             std::vector<TrackRef> songs) {
  try {
    auto finding = _lookup->artistImage(std::move(name), std::move(songs));
    co_return co_await std::move(finding);
  } catch (const std::exception& error) {
    printDiagnostic(std::string("No artist picture: ") + error.what());
    co_return std::nullopt;
  }
}

std::optional<SongDetails> LookupPictures::details(const std::shared_ptr<const OnlineInfo>& info) {
  // Null info gives no details at all; other info gives a SongDetails even when its fields are
  // empty.
  if (!info) return std::nullopt;
  SongDetails details;
  details.releaseTitle = info->album;
  details.releaseDate = info->date;
  details.tags = info->tags;
  return details;
}

}  // namespace hv
