// Loudness measured by our meter against ffmpeg's ebur128 filter, and songs levelled by it
// as they reach the sink.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>

#include "plugins/media/gst/loudness_meter.h"
#include "tests/media/player_fixture.h"

namespace hv::test {
namespace {

using platform::Levelling;
using platform::LocalFile;

// Serves both the check in SetUp and the spawn, which does no PATH search, so it has to be a full
// path.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// Runs ffmpeg with `args`; gives its error output, where it writes its reports.
std::string ffmpeg(const std::vector<std::string>& args) {
  // The array only borrows its strings: `args` belongs to the caller and outlives the call. The
  // casts are there because g_spawn_sync takes non-const pointers.
  std::vector<gchar*> argv{const_cast<gchar*>(kFfmpeg), const_cast<gchar*>("-nostdin"),
                           const_cast<gchar*>("-hide_banner")};
  for (const auto& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  // g_spawn_sync has no count to go by; the null ends the list.
  argv.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                nullptr, nullptr, &err, &status, &error);
  // GLib fills `error` only when the process could not be started. An ffmpeg that starts and then
  // fails shows up in `status` below.
  if (!ran) {
    ADD_FAILURE() << "ffmpeg did not run: " << error->message;
    g_error_free(error);
    return {};
  }
  std::string text = err ? err : "";
  g_free(err);
  // EXPECT, since ASSERT cannot be used in a function that returns a value. The report is returned
  // even after a bad exit.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << text;
  return text;
}

// ffmpeg's integrated loudness of a file.
double ffmpegLoudness(const std::string& path) {
  const std::string report = ffmpeg({"-i", path, "-af", "ebur128", "-f", "null", "-"});
  // The filter also logs a running "I:" value while it works. Requiring the heading on the line
  // before picks the final summary.
  static const std::regex kIntegrated(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+) LUFS)");
  std::smatch match;
  if (!std::regex_search(report, match, kIntegrated)) {
    ADD_FAILURE() << "no integrated loudness in: " << report;
    return 0;
  }
  return std::stod(match[1]);
}

// Gives each test a temporary folder of its own, which `make` fills and TearDown empties. Every
// test in it is skipped where ffmpeg cannot be run.
class LoudnessTest : public PlayerTest {
 protected:
  void SetUp() override {
    // Skipping returns before a folder exists, so `folder` stays empty and TearDown has nothing to
    // remove.
    if (access(kFfmpeg, X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    PlayerTest::SetUp();
    gchar* made = g_dir_make_tmp("hv-loudness-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    folder = made;
    g_free(made);
  }
  void TearDown() override {
    if (!folder.empty()) {
      // g_rmdir removes only an empty folder, so the files go first. A folder that cannot be
      // opened ends the loop at once.
      GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
      while (const gchar* name = dir ? g_dir_read_name(dir) : nullptr)
        g_remove((folder + "/" + name).c_str());
      if (dir) g_dir_close(dir);
      g_rmdir(folder.c_str());
    }
    PlayerTest::TearDown();
  }

  // A file made by ffmpeg from the source filter `source` (lavfi) with extra arguments.
  std::string make(const std::string& name, const std::string& source,
                   const std::vector<std::string>& extra = {}) {
    // The extra arguments follow the input, so ffmpeg applies them to the output; the extension in
    // `name` picks the format.
    std::vector<std::string> args{"-y", "-f", "lavfi", "-i", source};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(folder + "/" + name);
    ffmpeg(args);
    return folder + "/" + name;
  }

  // A 44.1 kHz mono FLAC tone at `lufs`, as ffmpeg measures it.
  std::string toneAt(double lufs, int frequency) {
    const std::string source =
        "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=4";
    const std::string raw = make("raw" + std::to_string(frequency) + ".flac", source);
    // Two passes: measure the plain tone, then make it again with the difference as gain. If the
    // raw tone measures −21 LUFS and −30 is wanted, the shift is −9 dB.
    const double shift = lufs - ffmpegLoudness(raw);
    return make("tone" + std::to_string(frequency) + ".flac", source,
                {"-af", "volume=" + std::to_string(shift) + "dB", "-sample_fmt", "s16"});
  }

  std::string folder;
};

// Each file has another format, sample rate, channel layout or level, and both meters read the
// same encoded file, so encoding losses do not count as disagreement.
TEST_F(LoudnessTest, TheMeterAgreesWithFfmpeg) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"pink.flac", "anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:duration=5"},
      {"quiet-sine.flac", "sine=frequency=300:sample_rate=44100:duration=3,volume=-25dB"},
      {"stereo.mp3",
       "anoisesrc=color=pink:amplitude=0.5:duration=4,aformat=channel_layouts=stereo"},
      {"tone.ogg", "sine=frequency=2000:duration=3"},
  };
  for (const auto& [name, source] : files) {
    SCOPED_TRACE(name);
    const std::string path = make(name, source);
    const auto measured = media::measureLoudness(path);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(measured->integratedLufs, ffmpegLoudness(path), 0.5);
    EXPECT_GT(measured->peak, 0.0);
    EXPECT_LE(measured->peak, 1.01);
  }
  // Not audio: no loudness, and no wait for one.
  const std::string junk = folder + "/junk.flac";
  ASSERT_TRUE(g_file_set_contents(junk.c_str(), "not a song at all", -1, nullptr));
  EXPECT_FALSE(media::measureLoudness(junk));
  EXPECT_FALSE(media::measureLoudness(folder + "/missing.flac"));
}

// Three songs of one album at −8, −18 and −30 LUFS without tags, levelled by their measured
// loudness: by song each comes out at −18; by album the three keep their differences at the
// album's gain; off changes nothing.
TEST_F(LoudnessTest, SongsWithoutTagsComeOutLevelledBySongOrByAlbum) {
  // The frequencies must differ: toneAt names its files by frequency alone, so a repeated one
  // would overwrite an earlier song.
  const std::vector<std::pair<double, int>> made = {{-8, 1000}, {-18, 700}, {-30, 500}};
  std::vector<std::string> songs;
  std::vector<std::pair<platform::Loudness, double>> album;
  for (const auto& [lufs, frequency] : made) {
    songs.push_back(toneAt(lufs, frequency));
    const auto measured = media::measureLoudness(songs.back());
    ASSERT_TRUE(measured);
    // The 4.0 matches the duration=4 that toneAt gives its tones; change them together.
    album.emplace_back(*measured, 4.0);
  }
  const auto albumLoudness = platform::combinedLoudness(album);
  ASSERT_TRUE(albumLoudness);
  const double albumGain = albumLoudness->gainDb();
  EXPECT_LT(albumGain, -4.0) << "the loud song pulls the album down";
  for (const Levelling levelling : {Levelling::song, Levelling::album, Levelling::off}) {
    for (std::size_t i = 0; i < songs.size(); ++i) {
      const double lufs = made[i].first;
      SCOPED_TRACE(std::to_string(lufs) + " LUFS, levelling " + std::to_string(int(levelling)));
      const std::string out = folder + "/out.wav";
      auto& player = makePlayer(wavSink(out));
      player.setLevelling(levelling);
      // The tones carry no gain tags, so the measured loudness of the song and of the album goes
      // in with the file.
      load(player, LocalFile{songs[i], album[i].first, albumLoudness});
      player.play();
      ASSERT_TRUE(iterateUntil(
          [&] { return player.processingState() == ProcessingState::completed; }, 10s));
      // The player is disposed before out.wav is measured; the next round writes to the same name.
      runOnLoop(player.dispose());
      // With an album gain of −6 dB, for example, the songs should come out at −14, −24 and −36
      // LUFS: the gaps of 10 and 12 stay.
      const double wanted = levelling == Levelling::song    ? -18.0
                            : levelling == Levelling::album ? lufs + albumGain
                                                            : lufs;
      EXPECT_NEAR(ffmpegLoudness(out), wanted, 1.0);
      const auto heard = media::measureLoudness(out);
      ASSERT_TRUE(heard);
      // Our own meter reads the output as well, which also gives the peak for the next check.
      EXPECT_NEAR(heard->integratedLufs, wanted, 1.0);
      EXPECT_LT(heard->peak, 0.999) << "no sample at or above full scale";
      g_remove(out.c_str());
    }
  }
}

// The tag counts in 1/256 dB, so 512 is +2 dB. The reference of −18 lies 5 dB above −23, which
// makes 7 in all. The check adds that to the loudness measured before, so the song need not sit at
// exactly −25.
TEST_F(LoudnessTest, AnR128TrackGainLevelsTheSong) {
  // +2 dB relative to −23 LUFS: 7 dB above the reference's gain, so a −25 LUFS song
  // comes out at −18.
  const std::string song = make("r128.ogg", "sine=frequency=800:sample_rate=44100:duration=3",
                                {"-af", "volume=-4dB", "-metadata", "R128_TRACK_GAIN=512"});
  const double before = ffmpegLoudness(song);
  const std::string out = folder + "/out.wav";
  auto& player = makePlayer(wavSink(out));
  player.setLevelling(Levelling::song);
  load(player, LocalFile{song});
  player.play();
  ASSERT_TRUE(
      iterateUntil([&] { return player.processingState() == ProcessingState::completed; }, 10s));
  runOnLoop(player.dispose());
  EXPECT_NEAR(ffmpegLoudness(out), before + 7.0, 0.5);
}

}  // namespace
}  // namespace hv::test
