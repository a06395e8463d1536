// The shell's work outside the screen: reading permission, opened items, drive changes.
#include <glibmm/convert.h>
#include <glibmm/miscutils.h>

#include <stdexcept>

#include "app/library/file_names.h"
#include "app/ui/shell/app_shell.h"

namespace hv {
namespace {

// The title of an item opened from outside that is no local file the library knows.
std::string titleFor(const platform::OpenedItem& item, const std::string& uri) {
  std::string name;
  // A name handed over with the item wins over the address, unless it is empty.
  if (auto given = item.find("name"); given != item.end() && !given->second.empty()) {
    name = given->second;
  } else {
    std::string path = uri;
    if (auto scheme = path.find("://"); scheme != std::string::npos) {
      path = path.substr(scheme + 3);
      // With no slash after the host, find() gives npos, which substr() would reject with an
      // exception as a start; min() turns it into an empty path.
      path = path.substr(std::min(path.find('/'), path.size()));
    }
    // The query goes before the last slash is sought, since a query may hold slashes too.
    // Unescaping comes last, so an escaped slash stays part of the name:
    // "/music/My%20Song.mp3?x=1" gives "My Song.mp3".
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    const auto slash = path.find_last_of('/');
    // A file name is bytes in whatever encoding the drive was written with.
    name = readableName(
        Glib::uri_unescape_string(slash == std::string::npos ? path : path.substr(slash + 1)));
  }
  if (name.empty()) name = "Song";
  // Only the last ending goes: "live.set.flac" becomes "live.set". A name whose only dot comes
  // first is kept, as cutting there would leave nothing.
  if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
    name = name.substr(0, dot);
  return name;
}

TrackRef openedTrack(const std::string& path, const std::string& title) {
  Track::Fields fields;
  fields.path = path;
  fields.title = title;
  fields.artist = "Unknown Artist";
  fields.album = "Opened files";
  fields.genre = "Unknown Genre";
  return std::make_shared<const Track>(std::move(fields));
}

}  // namespace

Task<void> AppShell::_startup() {
  // Comes first so that _canRead is settled before an opened item is played.
  co_await _ensurePermission();
  std::optional<platform::OpenedItem> item;
  if (_s.takeOpenedItem) {
    auto asking = _s.takeOpenedItem();
    item = co_await std::move(asking);
  }
  if (item) co_await openItem(std::move(*item));
  // No default-player offer on the desktop.
}

Task<void> AppShell::_ensurePermission() {
  bool canRead = true;
  // Without this function reading counts as allowed. A first "no" is asked once more, and only a
  // "yes" to that second question starts a scan here. The scan is not awaited, so start-up goes on
  // to the opened item meanwhile.
  if (_s.canReadMusic) {
    auto asking = _s.canReadMusic();
    canRead = co_await std::move(asking);
    if (!canRead) {
      auto again = _s.canReadMusic();
      canRead = co_await std::move(again);
      if (canRead) spawn(_s.library.scan(), "library scan");
    }
  }
  _canRead = canRead;
  queue_draw();
}

Task<void> AppShell::checkUsb() {
  if (!_canRead || _s.library.scanning()) co_return;
  auto finding = _s.library.findRoots();
  std::vector<std::string> roots = co_await std::move(finding);
  // Asks about scanning again because a scan may have begun while the folders were being looked
  // up. The lists compare in order, so the same folders in another order count as a change.
  if (roots != _s.library.roots() && !_s.library.scanning())
    spawn(_s.library.scan(), "library scan");
}

Task<void> AppShell::openItem(platform::OpenedItem item) {
  auto address = item.find("uri");
  if (address == item.end()) co_return;
  const std::string uri = address->second;
  if (_s.isSample && _s.isSample(uri)) {
    _snack(kDefaultPlayerMessage);
    co_return;
  }
  std::string failure;
  try {
    const std::string scheme = Glib::uri_parse_scheme(uri);
    std::vector<TrackRef> songs;
    if (scheme == "http" || scheme == "https") {
      // Thrown so that it takes the same way as other failures and ends in the one message after
      // the try block.
      if (!_s.resolveWeb) throw std::runtime_error(kWebAddressesUnavailable);
      auto resolving = _s.resolveWeb(uri);
      songs = co_await std::move(resolving);
    } else {
      if (scheme == "file") {
        // A local file plays as the library has it, or as its tags tell.
        auto making = _s.library.songForFile(Glib::filename_from_uri(uri));
        songs.push_back(co_await std::move(making));
      } else {
        // Other schemes, and text without any, are looked up just as they stand; what the library
        // does not know gets a made-up song.
        TrackRef known = _s.library.trackByPath(uri);
        songs.push_back(known ? known : openedTrack(uri, titleFor(item, uri)));
      }
    }
    auto playing = _s.player.playTracks(std::move(songs));
    co_await std::move(playing);
    // The shell may have left its window during the waits above; then the selection stays as it
    // was.
    if (_onScreen()) select(0);
  } catch (const Glib::Error& error) {
    // Caught apart because this generation of glibmm does not derive Glib::Error from
    // std::exception.
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) _snack(kCouldNotPlay + failure);
}

}  // namespace hv
