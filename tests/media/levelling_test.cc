// Loudness levelling by ReplayGain tags, measured in what reaches the sink.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "tests/media/player_fixture.h"

namespace hv::test {
namespace {

using platform::Levelling;
using platform::LocalFile;

// The loudest sample, as a share of full scale.
double peakOf(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (std::int16_t sample : samples) peak = std::max(peak, std::abs(int(sample)));
  return peak / 32768.0;
}

TEST_F(PlayerTest, LevellingAppliesTheSongsOrTheAlbumsGainLimitedByThePeak) {
  struct Case {
    const char* name;
    Levelling levelling;
    std::string file;
    double volume;
    double peak;
  };
  const std::vector<Case> cases = {
      {"song gain", Levelling::song, gainTaggedFlac(-6.02, -12.04), 1.0, 0.25},
      {"album gain", Levelling::album, gainTaggedFlac(-6.02, -12.04), 1.0, 0.125},
      {"off", Levelling::off, gainTaggedFlac(-6.02, -12.04), 1.0, 0.5},
      {"no tags", Levelling::song, sineFlac(1), 1.0, 0.5},
      // +12 dB would take the 0.5 peak to 2: the gain stops at full scale.
      {"limited by the peak", Levelling::song, gainTaggedFlac(12.0, 12.0), 1.0, 1.0},
      // The player's volume (a fade's) comes on top of the gain.
      {"with a volume", Levelling::song, gainTaggedFlac(-6.02, -12.04), 0.5, 0.125},
  };
  gchar* made = g_dir_make_tmp("hv-levelling-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::string folder = made;
  g_free(made);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string out = folder + "/out" + std::to_string(i) + ".wav";
    auto& player = makePlayer(wavSink(out));
    player.setLevelling(c.levelling);
    player.setVolume(c.volume);
    load(player, LocalFile{c.file});
    player.play();
    ASSERT_TRUE(
        iterateUntil([&] { return player.processingState() == ProcessingState::completed; }, 10s));
    runOnLoop(player.dispose());
    const auto samples = readWavSamples(out);
    EXPECT_NEAR(double(samples.size()), 44100.0, 44.1);
    EXPECT_NEAR(peakOf(samples), c.peak, 0.01 + 0.02 * c.peak);
    // Limited, not clipped: a clipped sine would sit at full scale much of the time.
    const auto railed = std::count_if(samples.begin(), samples.end(),
                                      [](std::int16_t sample) { return std::abs(sample) > 32600; });
    EXPECT_LT(double(railed), 0.2 * double(samples.size()));
    g_remove(out.c_str());
  }
  g_rmdir(folder.c_str());
}

TEST_F(PlayerTest, ASongThatFollowsWithoutAGapGetsItsOwnGain) {
  gchar* made = g_dir_make_tmp("hv-levelling-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::string out = std::string(made) + "/out.wav";
  auto& player = makePlayer(wavSink(out));
  load(player, LocalFile{gainTaggedFlac(-6.02, -12.04)});
  ASSERT_TRUE(player.setNext(LocalFile{sineFlac(1)}));
  player.play();
  ASSERT_TRUE(
      iterateUntil([&] { return player.processingState() == ProcessingState::completed; }, 10s));
  runOnLoop(player.dispose());
  const auto samples = readWavSamples(out);
  ASSERT_NEAR(double(samples.size()), 88200.0, 44.1);
  EXPECT_NEAR(peakOf({samples.begin(), samples.begin() + 44000}), 0.25, 0.015);
  EXPECT_NEAR(peakOf({samples.begin() + 44200, samples.end()}), 0.5, 0.02);
  g_remove(out.c_str());
  g_rmdir(made);
  g_free(made);
}

}  // namespace
}  // namespace hv::test
