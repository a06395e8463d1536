// Inputs that follow one another without a gap, measured in what reaches the sink.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/media/player_fixture.h"

namespace hv::test {
namespace {

using platform::LocalFile;

constexpr std::size_t kRate = 44100;

// The largest jump between neighbouring samples.
int largestStep(const std::vector<std::int16_t>& samples) {
  int largest = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    largest = std::max(largest, std::abs(int(samples[i]) - int(samples[i - 1])));
  return largest;
}

class GaplessTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    gchar* made = g_dir_make_tmp("hv-gapless-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    folder = made;
    g_free(made);
  }
  void TearDown() override {
    PlayerTest::TearDown();
    g_remove(output().c_str());
    g_rmdir(folder.c_str());
  }
  std::string output() const { return folder + "/out.wav"; }

  std::string folder;
};

TEST_F(GaplessTest, ASineCutIntoThreeFilesPlaysAsOne) {
  // Lengths that are no multiple of any codec's block, so a padded or cut end would show. The
  // middle one gives the loop a second to ready the last while it plays, also on a loaded
  // machine.
  const std::vector<std::size_t> lengths = {kRate / 2 + 123, kRate + 4567, kRate / 4 + 89};
  const auto files = cutSineFlacs(lengths);
  auto& player = makePlayer(wavSink(output(), true));
  Recorder recorder(player);
  int started = 0;
  auto listening = player.onNextStarted([&] {
    ++started;
    if (started == 1) {
      EXPECT_TRUE(player.setNext(LocalFile{files[2]}));
    }
  });
  load(player, LocalFile{files[0]});
  ASSERT_TRUE(player.setNext(LocalFile{files[1]}));
  player.play();
  ASSERT_TRUE(
      iterateUntil([&] { return player.processingState() == ProcessingState::completed; }, 10s));
  EXPECT_EQ(started, 2);
  ASSERT_TRUE(player.duration());
  EXPECT_NEAR(seconds(*player.duration()), double(lengths[2]) / kRate, 0.002);
  EXPECT_EQ(recorder.states.back(), ProcessingState::completed);
  runOnLoop(player.dispose());

  const auto samples = readWavSamples(output());
  const std::size_t expected = lengths[0] + lengths[1] + lengths[2];
  EXPECT_NEAR(double(samples.size()), double(expected), kRate / 1000.0);
  // The sine's own largest step, plus rounding.
  const int allowed =
      int(std::ceil(2 * kCutSineAmplitude * std::sin(std::numbers::pi * 440 / kRate))) + 2;
  EXPECT_LE(largestStep(samples), allowed);
  EXPECT_GT(largestStep(samples), allowed / 2);
}

TEST_F(GaplessTest, WhatIsNotReadiedEndsTheInputAndStreamsAreNotReadied) {
  const auto files = cutSineFlacs({kRate / 4, kRate / 4});
  auto& player = makePlayer(wavSink(output()));
  int started = 0;
  auto listening = player.onNextStarted([&] { ++started; });
  EXPECT_FALSE(player.setNext(LocalFile{files[1]}));  // nothing plays yet
  load(player, LocalFile{files[0]});
  EXPECT_FALSE(player.setNext(std::make_shared<MemorySource>(readFile(files[1]))));
  ASSERT_TRUE(player.setNext(LocalFile{files[1]}));
  player.clearNext();
  player.play();
  ASSERT_TRUE(
      iterateUntil([&] { return player.processingState() == ProcessingState::completed; }, 10s));
  EXPECT_EQ(started, 0);
  runOnLoop(player.dispose());
  EXPECT_NEAR(double(readWavSamples(output()).size()), double(kRate / 4), kRate / 1000.0);
}

}  // namespace
}  // namespace hv::test
