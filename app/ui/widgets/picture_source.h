// What the screens need from the metadata lookup: saved and found covers, artist pictures
// and song details, with the two notifications that saved pictures changed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/track.h"

namespace hv {

/// Song details found online; defined by the metadata lookup.
struct OnlineInfo;

/// The parts of a song's online details the screens show.
struct SongDetails {
  std::optional<std::string> releaseTitle{};
  /// As the service gave it ("1987-05-04", "1987", …).
  std::optional<std::string> releaseDate{};
  std::vector<std::string> tags{};

  /// The first four characters of the release date, when it has at least four.
  std::optional<std::string> year() const;
};

/// A change notifier whose owner can ring it.
class Notification : public ChangeNotifier {
 public:
  void notify() const { notifyListeners(); }
};

/// Covers, artist pictures and song details for the screens. Loop thread only; lookups
/// that find nothing answer none, never raise.
class PictureSource {
 public:
  virtual ~PictureSource() = default;

  /// The saved cover file of the song's album, or none.
  virtual std::optional<std::string> cachedCoverPath(const Track& song) = 0;
  /// Finds the song's cover (online only when `online`) and gives its file path, or none.
  virtual Task<std::optional<std::string>> cover(TrackRef song, bool online) = 0;
  /// The artist's saved photo, or none when none was fetched.
  virtual std::optional<std::string> cachedArtistPhoto(const std::string& name) = 0;
  /// The artist's photo, else a saved cover of one of `songs`, else none.
  virtual std::optional<std::string> cachedArtistImage(const std::string& name,
                                                       const std::vector<TrackRef>& songs) = 0;
  /// Finds the artist's image and gives its file path, or none.
  virtual Task<std::optional<std::string>> artistImage(std::string name,
                                                       std::vector<TrackRef> songs) = 0;
  /// What the screens show of the details the engine published.
  virtual std::optional<SongDetails> details(const std::shared_ptr<const OnlineInfo>& info) = 0;

  /// Rings when saved covers changed.
  virtual ChangeNotifier& coversChanged() = 0;
  /// Rings when saved artist photos changed.
  virtual ChangeNotifier& artistPhotosChanged() = 0;
};

/// A source that has no pictures and no details.
class NoPictures final : public PictureSource {
 public:
  std::optional<std::string> cachedCoverPath(const Track&) override { return std::nullopt; }
  Task<std::optional<std::string>> cover(TrackRef song, bool online) override;
  std::optional<std::string> cachedArtistPhoto(const std::string&) override { return std::nullopt; }
  std::optional<std::string> cachedArtistImage(const std::string&,
                                               const std::vector<TrackRef>&) override {
    return std::nullopt;
  }
  Task<std::optional<std::string>> artistImage(std::string name,
                                               std::vector<TrackRef> songs) override;
  std::optional<SongDetails> details(const std::shared_ptr<const OnlineInfo>&) override {
    return std::nullopt;
  }
  ChangeNotifier& coversChanged() override { return _covers; }
  ChangeNotifier& artistPhotosChanged() override { return _photos; }

 private:
  Notification _covers;
  Notification _photos;
};

}  // namespace hv
