/*
 * Puts together everything a screen asks for without a network, real tags or a user: small doubles
 * answer at once with nothing, an error or a stored value, and the constructor passes them down a
 * chain from library to engine to screen services to settings. Work started here is asynchronous,
 * so the helpers that add songs or start playing spawn a task and then turn the default main
 * context until the result can be seen. The temporary folder holds the library file and the drawn
 * covers, and it goes with the world.
 */
#include "tests/ui/ui_world.h"

#include <glib/gstdio.h>

#include <array>
#include <stdexcept>

#include "app/platform/http_client.h"
#include "app/platform/tag_reader.h"
#include "app/ui/dialogs/web_address_dialog.h"

namespace hv::test {
namespace {

class NoTags final : public platform::TagReader {
 public:
  // Songs therefore get no details from files here; the fixture songs bring their own fields,
  // already marked as tagged.
  std::optional<platform::FileTags> read(const std::filesystem::path&, bool) const override {
    return std::nullopt;
  }
};

class CountingUuids final : public platform::UuidGenerator {
 public:
  // The count belongs to the instance, so each world begins again at "id-1" and a test sees the
  // same ids on every run.
  std::string v4() override { return "id-" + std::to_string(++_count); }

 private:
  int _count = 0;
};

// Screens never reach the network; the engine's probes find it down.
class NoHttp final : public platform::HttpClient {
 public:
  Task<platform::HttpResponse> send(platform::HttpRequest) override {
    // The `co_return` after the throw is unreachable but makes this body a coroutine: the error
    // then passes through the task's promise, not straight out of the call to `send`.
    throw platform::HttpError("Network is unreachable");
    co_return platform::HttpResponse{};
  }
};

class NoTcp final : public platform::TcpConnector {
 public:
  Task<void> connect(std::string, int, Duration) override {
    throw platform::HttpError("Network is unreachable");
    co_return;
  }
};

// The folder chooser of a user who cancels.
class NoFolders final : public platform::DirectoryChooser {
 public:
  Task<std::optional<std::string>> chooseDirectory(std::string) override { co_return std::nullopt; }
};

class MemoryClipboard final : public platform::Clipboard {
 public:
  void setText(const std::string& text) override { _text = text; }
  // Before the first `setText` this gives no value, which differs from a clipboard holding an
  // empty text.
  Task<std::optional<std::string>> text() override { co_return _text; }

 private:
  std::optional<std::string> _text;
};

// As the program hands the web source's songs to the screens.
Task<std::vector<TrackRef>> resolveWeb(WebSource& web, std::string address) {
  // `web` is a reference and must outlive the task, while `address` is taken by value and so lives
  // in the coroutine's own frame.
  auto resolving = web.resolve(std::move(address));
  std::vector<Track> tracks = co_await std::move(resolving);
  std::vector<TrackRef> songs;
  for (auto& track : tracks) songs.push_back(std::make_shared<const Track>(std::move(track)));
  co_return songs;
}

// Wraps a value that is already known as a task. The by-value parameter is kept in the coroutine
// frame, so a caller may pass a temporary even if the task runs later.
Task<std::optional<std::string>> answer(std::optional<std::string> path) {
  co_return path;
}

Task<bool> answerBool(bool value) {
  co_return value;
}

Task<std::optional<platform::OpenedItem>> answerItem(std::optional<platform::OpenedItem> item) {
  co_return item;
}

// `finished` turns true only after the library's task has ended without an exception. After a
// failure it stays false, and the waiting caller runs into its time limit.
Task<void> fill(Library& library, std::vector<Track> songs, bool& finished) {
  co_await library.addWebSource("fixture", std::move(songs));
  finished = true;
}

Task<void> storeCrossfade(UiWorld& world, int seconds) {
  // The write is listed before the value is set, so whatever reacts to the new value already finds
  // it in `crossfadeWrites`.
  world.crossfadeWrites.push_back(seconds);
  world.engine->crossfadeSeconds.set(seconds);
  co_return;
}

// Artists and albums have the same length and are picked by the same number, so "Coastline" goes
// with "The Long Roads". The ten titles run on across albums of eight songs: the second album
// opens with "Mile 42".
constexpr std::array<const char*, 6> kArtists = {"Nina Vale",   "The Long Roads", "Aster Bloom",
                                                 "Kofi Mensah", "Lumen Drive",    "bright hollow"};
constexpr std::array<const char*, 6> kAlbums = {"Night Motorway", "Coastline", "Paper Suns",
                                                "Harmattan",      "Overpass",  "Quiet Hours"};
constexpr std::array<const char*, 10> kTitles = {
    "Headlights",   "Slow Exit",   "Rain on Glass", "Northbound", "Fuel Stop",
    "Radio Static", "Long Tunnel", "Dawn Service",  "Mile 42",    "The Last Bridge"};
constexpr std::array<const char*, 4> kGenres = {"Synthpop", "Indie", "Afrobeat", "Unknown Genre"};

}  // namespace

// Reads `savedCovers` alone. A cover present only in `foundCovers` stays unknown here, and asking
// leaves no trace in `coverLookups`.
std::optional<std::string> ScriptedPictures::cachedCoverPath(const Track& song) {
  auto found = savedCovers.find(song.albumKey());
  return found == savedCovers.end() ? std::nullopt : std::optional(found->second);
}

// A plain function, not a coroutine: the lookup is recorded at the call, even if nobody awaits the
// task, and a miss is recorded like a hit. A found cover is not copied to `savedCovers`, and no
// notification is sent.
Task<std::optional<std::string>> ScriptedPictures::cover(TrackRef song, bool) {
  coverLookups.push_back(song->albumKey());
  auto found = foundCovers.find(song->albumKey());
  return answer(found == foundCovers.end() ? std::nullopt : std::optional(found->second));
}

std::optional<std::string> ScriptedPictures::cachedArtistPhoto(const std::string& name) {
  auto found = artistPhotos.find(name);
  return found == artistPhotos.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> ScriptedPictures::cachedArtistImage(const std::string& name,
                                                               const std::vector<TrackRef>& songs) {
  // The artist's own photo wins; otherwise the first song in list order with a saved cover
  // decides. With covers for the second and third songs, the second one's is returned.
  if (auto photo = cachedArtistPhoto(name)) return photo;
  for (const auto& song : songs)
    if (auto saved = cachedCoverPath(*song)) return saved;
  return std::nullopt;
}

Task<std::optional<std::string>> ScriptedPictures::artistImage(std::string name,
                                                               std::vector<TrackRef>) {
  // Recorded before the search, so names without a photo are listed too. The songs are ignored: no
  // cover stands in for the photo here, unlike in `cachedArtistImage`.
  artistLookups.push_back(name);
  return answer(cachedArtistPhoto(name));
}

std::optional<SongDetails> ScriptedPictures::details(
    const std::shared_ptr<const OnlineInfo>& info) {
  if (!info) return std::nullopt;
  return songDetails;
}

std::shared_ptr<const OnlineInfo> someOnlineInfo() {
  // Static, so the address stays valid as long as the process. Each call makes a new owner around
  // the same address, so two results compare equal.
  static const int anchor = 0;
  // Never read through: the aliasing pointer only has to be non-null.
  return std::shared_ptr<const OnlineInfo>(std::make_shared<int>(0),
                                           reinterpret_cast<const OnlineInfo*>(&anchor));
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero. The limit is checked between iterations; a long callback can overrun it. With a
// condition that is always false this serves as a pause during which the loop keeps running.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block; the short sleep when nothing was ready keeps the wait from
    // using a whole processor core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Takes the full 120 ms even when nothing is pending, which counts in tests that measure a pause.
void settle() {
  // Layout and drawing come from the frame clock: give it a few frames.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
  while (std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
}

GLibScheduler& UiWorld::loop() {
  // Held through a pointer that is never deleted, so the scheduler is still there while the
  // process is exiting.
  static auto* scheduler = new GLibScheduler();
  return *scheduler;
}

UiWorld::UiWorld()
    : tags(std::make_unique<NoTags>()),
      uuids(std::make_unique<CountingUuids>()),
      http(std::make_unique<NoHttp>()),
      tcp(std::make_unique<NoTcp>()),
      folderChooser(std::make_unique<NoFolders>()),
      clipboard(std::make_unique<MemoryClipboard>()) {
  // `g_mkdtemp` writes the unique name over the X's in this string, so `folder` is set from it
  // only after the call succeeded. Each world has a folder to itself.
  std::string pattern = (std::filesystem::temp_directory_path() / "hv-ui-XXXXXX").string();
  if (!g_mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  folder = pattern;
  library = std::make_unique<Library>(*tags, folder / "library.json");
  // The order of construction is fixed: the engine needs the library, the services need the
  // engine, and the settings copy a callback from the services.
  engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
      .library = *library,
      .playerFactory = players,
      .uuids = *uuids,
      .http = *http,
      .tcp = *tcp,
      .playLog = [](const std::string&) {},
  });
  services = std::make_unique<AppServices>(AppServices{
      .library = *library,
      .player = *engine,
      .pictures = pictures,
      .canReadMusic =
          [this] {
            // `canRead` is read at each ask, so a test can change the answer after the world is
            // built.
            ++permissionAsks;
            return answerBool(canRead);
          },
      .setCrossfadeSeconds = [this](int seconds) { return storeCrossfade(*this, seconds); },
      .takeOpenedItem = [this] { return answerItem(openedAtStart); },
      .onOpened =
          [this](std::function<void(const platform::OpenedItem&)> handler) {
            // One handler is held at a time: registering another replaces it, and the
            // subscription's callback empties the slot.
            openedHandler = std::move(handler);
            return Subscription([this] { openedHandler = nullptr; });
          },
      .isSample =
          [](const std::string& address) { return address.ends_with("/default_check.mp3"); },
  });
  web = std::make_unique<WebSource>(WebSource::Collaborators{.http = *http});
  services->resolveWeb = [this](std::string address) {
    return resolveWeb(*web, std::move(address));
  };
  // The settings share the services' crossfade callback, so a change made on the settings page
  // also lands in `crossfadeWrites`.
  settings = std::make_unique<SettingsServices>(SettingsServices{
      .library = *library,
      .crossfadeSeconds = engine->crossfadeSeconds,
      .prefetchNext = prefetchNext,
      .onlineLookup = onlineLookup,
      .directoryChooser = *folderChooser,
      .clipboard = *clipboard,
      .setCrossfadeSeconds = services->setCrossfadeSeconds,
  });
  settings->showWebAddressDialog = [this](Gtk::Widget& from) {
    showWebAddressDialog(from, *services);
  };
  // Settings and services refer to each other, so this link can only be made once both exist.
  services->settings = settings.get();
}

UiWorld::~UiWorld() {
  // The engine goes before the folder is removed, while the library, players and connections it
  // was given are still alive.
  engine.reset();
  // With an error code `remove_all` reports a failure instead of throwing, and an exception
  // leaving a destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Eight songs make an album. Index 9 is track 2 of album 1: "The Last Bridge" by "The Long Roads",
// genre "Indie". Index 48 starts album 6, which wraps round to the names of album 0, but its path
// stays unique because it ends in the index. `index` must not be negative.
Track::Fields UiWorld::songFields(int index) {
  Track::Fields fields;
  const int album = index / 8;
  fields.path = "/music/" + std::string(kArtists[album % kArtists.size()]) + "/" +
                kAlbums[album % kAlbums.size()] + "/" + std::to_string(index) + ".mp3";
  fields.title = kTitles[index % kTitles.size()];
  fields.artist = kArtists[album % kArtists.size()];
  fields.album = kAlbums[album % kAlbums.size()];
  fields.genre = kGenres[album % kGenres.size()];
  fields.trackNumber = index % 8 + 1;
  // Odd albums get no year, so screens meet both kinds: album 0 has 2016, album 1 none, album 2
  // has 2018.
  if (album % 2 == 0) fields.year = 2016 + album;
  fields.durationMs = 240'000;
  fields.tagged = true;
  fields.source = "fixture";
  return fields;
}

void UiWorld::addSongs(std::vector<Track> songs) {
  const std::size_t before = library->tracks().size();
  // Counted before `songs` is moved away. The library has to grow by the full number given, so a
  // batch of which it took fewer ends in the exception below.
  const std::size_t expected = before + songs.size();
  bool done = false;
  SpawnHandle running = spawn(fill(*library, std::move(songs), done), "fixture songs");
  if (!waitFor([&] { return done && library->tracks().size() >= expected; }))
    throw std::runtime_error("the library did not take the fixture songs");
}

void UiWorld::addFixtureSongs(int count, bool withCovers) {
  std::vector<Track> songs;
  for (int index = 0; index < count; ++index) {
    Track song(songFields(index));
    // One cover per album key: 17 songs draw three, at indices 0, 8 and 16. They are in the map
    // before the songs reach the library, so a screen reacting to the new songs finds them.
    if (withCovers && !pictures.savedCovers.count(song.albumKey()))
      pictures.savedCovers[song.albumKey()] =
          drawCover("cover-" + std::to_string(index / 8), song.album(), index / 8);
    songs.push_back(std::move(song));
  }
  addSongs(std::move(songs));
}

void UiWorld::playLibrary(bool shuffle) {
  // Starting is asynchronous. The wait asks for both a current song and a published playing state,
  // so callers can check either one straight away.
  SpawnHandle playing = spawn(engine->playTracks(library->tracks(), shuffle), "play");
  if (!waitFor([&] {
        return engine->nowPlaying.value() && engine->mediaSession.playbackState.value().playing;
      }))
    throw std::runtime_error("the engine did not start playing");
}

std::string UiWorld::drawCover(const std::string& name, const std::string& text, int seed,
                               int side) {
  static constexpr std::array<std::array<double, 3>, 6> kColours = {{{0.85, 0.45, 0.10},
                                                                     {0.12, 0.40, 0.65},
                                                                     {0.55, 0.20, 0.45},
                                                                     {0.15, 0.55, 0.40},
                                                                     {0.70, 0.20, 0.20},
                                                                     {0.30, 0.30, 0.60}}};
  // Seeds repeat after six, so 7 gives the colour of 1. The seed must not be negative.
  const auto& colour = kColours[seed % kColours.size()];
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, side, side);
  auto cr = Cairo::Context::create(surface);
  auto gradient = Cairo::LinearGradient::create(0, 0, side, side);
  gradient->add_color_stop_rgb(0, colour[0], colour[1], colour[2]);
  gradient->add_color_stop_rgb(1, colour[0] * 0.3, colour[1] * 0.3, colour[2] * 0.3);
  cr->set_source(gradient);
  cr->paint();
  cr->set_source_rgba(1, 1, 1, 0.15);
  // At the default side of 600 the pale disc has its centre at (420, 210) and a radius of 150;
  // 6.2832 is a full turn in radians.
  cr->arc(side * 0.7, side * 0.35, side * 0.25, 0, 6.2832);
  cr->fill();
  cr->set_source_rgb(1, 1, 1);
  cr->select_font_face("Sans", Cairo::FONT_SLANT_NORMAL, Cairo::FONT_WEIGHT_BOLD);
  cr->set_font_size(side / 12.0);
  cr->move_to(side / 14.0, side - side / 10.0);
  cr->show_text(text);
  // The name alone decides the file, so a second drawing with the same name overwrites the first.
  const std::string path = (folder / (name + ".png")).string();
  surface->write_to_png(path);
  return path;
}

}  // namespace hv::test
