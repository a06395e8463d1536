/*
 * Drives real GStreamer players through loading, playing, seeking, failing, stopping and disposal,
 * and checks what they report. The tests share the fixture's scheduler and its list of players;
 * tasks are run or spawned on that loop, and `run` and `iterateUntil` turn it while sound plays. A
 * Recorder collects a player's events in order, and PeakMeter reads samples at the sink to compare
 * loudness. Playback keeps to real time, so positions are compared with tolerances that leave room
 * for start-up and seeking.
 */
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "app/async/thread_handoff.h"
#include "tests/media/player_fixture.h"
#include "tests/media/wedged_source.h"

namespace hv::test {
namespace {

using platform::LocalFile;

// The loudest sample that reached a player's sink since the last reset.
class PeakMeter {
 public:
  // Needs a player built with `kTestSink`: the bin behind `audio-sink` must hold an element named
  // `out`, whose sink pad sees the samples after their conversion to 16 bits.
  explicit PeakMeter(media::GstAudioPlayer& player) {
    GstElement* sinkBin = nullptr;
    g_object_get(player.pipeline(), "audio-sink", &sinkBin, nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(sinkBin), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    // The probe gets a shared_ptr of its own on the heap, so the counter outlives the meter if
    // buffers still arrive after a test's locals are gone. The destroy callback deletes it when
    // the probe goes away.
    auto* shared = new Shared(_peak);
    handOver(shared);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, shared, [](gpointer data) {
      takeOver(data);
      delete static_cast<Shared*>(data);
    });
    gst_object_unref(pad);
    gst_object_unref(out);
    gst_object_unref(sinkBin);
  }
  int peak() const { return _peak->load(); }
  void reset() { _peak->store(0); }

 private:
  // On the streaming thread.
  static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    const CallbackData scope(data);
    GstMapInfo map;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    int peak = 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    // Two bytes make one sample. The int holds even the magnitude of -32768, which a signed 16-bit
    // value could not.
    for (gsize i = 0; i < map.size / 2; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    gst_buffer_unmap(buffer, &map);
    auto& stored = **static_cast<Shared*>(data);
    int seen = stored.load();
    // A failed exchange reloads `seen`, so the loop ends once this peak is stored or one at least
    // as large is there: with 900 stored, a peak of 700 changes nothing.
    while (peak > seen && !stored.compare_exchange_weak(seen, peak)) {
    }
    return GST_PAD_PROBE_OK;
  }

  // Shared with the probe, which may fire until the pipeline stops.
  using Shared = std::shared_ptr<std::atomic<int>>;
  Shared _peak = std::make_shared<std::atomic<int>>(0);
};

TEST_F(PlayerTest, LocalFilesPlayToTheEndWithTheirDuration) {
  struct Case {
    const char* name;
    std::string path;
    bool durationAtLoad;  // FLAC has it in its header; MP3 without a Xing frame is estimated
  };
  const std::vector<Case> cases = {{"mp3", generatedAudio().mp3, false},
                                   {"flac", generatedAudio().flac, true}};
  // Held by pointer because a Recorder's callbacks capture its `this`; growth of the vector must
  // not move it.
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& player = makePlayer();
    recorders.push_back(std::make_unique<Recorder>(player));
    std::optional<Duration> loaded = load(player, LocalFile{c.path});
    EXPECT_EQ(player.processingState(), ProcessingState::ready);
    if (c.durationAtLoad) {
      ASSERT_TRUE(loaded);
      EXPECT_NEAR(seconds(*loaded), 3.0, 0.05);
    }
  }
  // Both at once, as during a crossfade.
  for (auto& player : players) player->play();
  ASSERT_TRUE(iterateUntil(
      [&] {
        return std::all_of(players.begin(), players.end(), [](auto& p) {
          return p->processingState() == ProcessingState::completed;
        });
      },
      8s));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    AudioPlayer& player = *players[i];
    ASSERT_TRUE(player.duration());
    EXPECT_NEAR(seconds(*player.duration()), 3.0, 0.1);
    EXPECT_NEAR(seconds(player.position()), seconds(*player.duration()), 0.25);
    // Reaching the end leaves `playing` set; only the processing state tells that the song is
    // over.
    EXPECT_TRUE(player.playing());
    const Recorder& recorder = *recorders[i];
    // Recorder drops repeats of the same state, so this asserts the exact sequence of changes,
    // with no second loading in between.
    EXPECT_EQ(recorder.states, (std::vector{ProcessingState::loading, ProcessingState::ready,
                                            ProcessingState::completed}));
    EXPECT_TRUE(recorder.errors.empty());
    if (!cases[i].durationAtLoad) {
      EXPECT_FALSE(recorder.durations.empty());
    }
  }
}

TEST_F(PlayerTest, SeekPauseAndPlayMoveThePosition) {
  auto& player = makePlayer();
  Recorder recorder(player);
  load(player, LocalFile{generatedAudio().longMp3});
  player.play();
  run(300ms);
  runOnLoop(player.seek(20s));
  // The player goes on playing around the seek, hence the wide tolerance; the paused seek to 35 s
  // below is held to 0.05 s.
  EXPECT_NEAR(seconds(player.position()), 20.0, 0.3);

  player.pause();
  EXPECT_FALSE(player.playing());
  run(200ms);
  const double paused = seconds(player.position());
  run(300ms);
  EXPECT_NEAR(seconds(player.position()), paused, 0.02);
  EXPECT_EQ(player.processingState(), ProcessingState::ready);

  runOnLoop(player.seek(35s));
  EXPECT_NEAR(seconds(player.position()), 35.0, 0.05);
  player.play();
  run(500ms);
  // Half a second of play from 35 s would reach 35.5; the bound leaves 0.3 s for starting up.
  EXPECT_GT(seconds(player.position()), 35.2);
  EXPECT_TRUE(player.playing());
  EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(PlayerTest, SeekAfterTheEndRewindsAndPlaysOnWhenWanted) {
  auto& player = makePlayer();
  load(player, LocalFile{generatedAudio().flac});
  runOnLoop(player.seek(2800ms));
  player.play();
  ASSERT_TRUE(iterateUntil([&] { return player.processingState() == ProcessingState::completed; }));

  // What the engine does at the end of its list.
  player.pause();
  // The player was paused first, so the seek must bring it from completed to ready without setting
  // it in motion.
  runOnLoop(player.seek(0s));
  EXPECT_EQ(player.processingState(), ProcessingState::ready);
  run(300ms);
  EXPECT_LT(seconds(player.position()), 0.05);

  player.play();
  run(400ms);
  EXPECT_GT(seconds(player.position()), 0.2);
}

TEST_F(PlayerTest, AnUnplayableFileFailsTheLoadAndTheErrorChannel) {
  const std::string garbage = std::string(g_get_tmp_dir()) + "/harmovia-not-audio.mp3";
  std::ofstream(garbage) << std::string(20000, 'x');
  struct Case {
    const char* name;
    std::string path;
    int code;
  };
  for (const Case& c : {Case{"missing", "/nonexistent/song.mp3", PlayerError::kSourceFailed},
                        Case{"not audio", garbage, PlayerError::kUnplayable}}) {
    SCOPED_TRACE(c.name);
    auto& player = makePlayer();
    Recorder recorder(player);
    try {
      load(player, LocalFile{c.path});
      ADD_FAILURE() << "the load succeeded";
    } catch (const PlayerException& error) {
      EXPECT_EQ(error.error().code, c.code);
      EXPECT_FALSE(std::string(error.what()).empty());
    }
    // One failure is told both by the exception and by the error channel, but must reach the
    // channel only once.
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].code, c.code);
    EXPECT_EQ(player.processingState(), ProcessingState::idle);

    // The player is usable again at once.
    load(player, LocalFile{generatedAudio().flac});
    EXPECT_EQ(player.processingState(), ProcessingState::ready);
    run(100ms);
    EXPECT_EQ(recorder.errors.size(), 1u);
  }
  g_remove(garbage.c_str());
}

TEST_F(PlayerTest, ANewInputSilencesTheOldOne) {
  const std::string garbage = std::string(g_get_tmp_dir()) + "/harmovia-replaced.mp3";
  std::ofstream(garbage) << std::string(20000, 'x');
  auto& player = makePlayer();
  Recorder recorder(player);
  std::optional<PlayerError> first;
  // The coroutine reaches its captures through the lambda object, so `loadFirst` has to stay a
  // named local that outlives the task; a temporary lambda would leave it with dangling
  // references.
  auto loadFirst = [&]() -> Task<void> {
    platform::AudioInput input = LocalFile{garbage};
    try {
      co_await player.load(std::move(input));
    } catch (const PlayerException& error) {
      first = error.error();
    }
  };
  SpawnHandle pending = spawn(loadFirst());
  // This load overtakes the first, whose own call must then end with `kInterrupted`, not with the
  // `kUnplayable` that such garbage earns when left alone.
  std::optional<Duration> second = load(player, LocalFile{generatedAudio().flac});
  ASSERT_TRUE(iterateUntil([&] { return first.has_value(); }));
  EXPECT_EQ(first->code, PlayerError::kInterrupted);
  ASSERT_TRUE(second);
  EXPECT_NEAR(seconds(*second), 3.0, 0.05);
  // The failure of the garbage would arrive about now; it belongs to the old input.
  run(300ms);
  // Being replaced is told to the caller of the first load; the error channel stays empty.
  EXPECT_TRUE(recorder.errors.empty());
  EXPECT_EQ(player.processingState(), ProcessingState::ready);
  g_remove(garbage.c_str());
}

TEST_F(PlayerTest, StopIdlesAndDisposeEndsThePlayer) {
  auto& player = makePlayer();
  Recorder recorder(player);
  load(player, LocalFile{generatedAudio().longMp3});
  player.play();
  run(400ms);
  runOnLoop(player.stop());
  EXPECT_EQ(player.processingState(), ProcessingState::idle);
  EXPECT_FALSE(player.playing());
  EXPECT_GT(seconds(player.position()), 0.2);

  load(player, LocalFile{generatedAudio().flac});
  player.play();
  run(200ms);
  // TearDown disposes this player again, so a second dispose has to be harmless.
  runOnLoop(player.dispose());
  const std::size_t heard = recorder.states.size();
  EXPECT_EQ(player.processingState(), ProcessingState::idle);
  EXPECT_THROW(load(player, LocalFile{generatedAudio().flac}), PlayerException);
  player.play();
  run(300ms);
  EXPECT_EQ(recorder.states.size(), heard);
  EXPECT_FALSE(player.playing());
}

// Stopping or replacing an input takes its pipeline down, which waits for its streaming
// threads; one stuck in a read must keep neither the loop nor the player waiting.
TEST_F(PlayerTest, AWedgedSourceHoldsUpNeitherTheLoopNorTheNextInput) {
  // Declared first so that it is destroyed last, and on every way out, a failed ASSERT included:
  // the blocked read is let go before TearDown disposes the player.
  struct Release {
    ~Release() { releaseWedgedSources(); }
  } release;
  auto& player = makePlayer();
  // With 0 bytes served, the very first read blocks. Building the URL also registers the source
  // element, so it has to happen before the load.
  const std::string wedged = wedgedUrl(generatedAudio().longMp3, 0);
  std::optional<PlayerError> interrupted;
  auto loadWedged = [&]() -> Task<void> {
    platform::AudioInput input = platform::WebAddress{wedged};
    try {
      co_await player.load(std::move(input));
    } catch (const PlayerException& error) {
      interrupted = error.error();
    }
  };
  // Declared after the locals that the coroutine refers to, so that an early return cancels the
  // load before they are destroyed.
  struct Pending {
    SpawnHandle load;
    ~Pending() { load.cancel(); }
  } pending{spawn(loadWedged())};
  // The count is process-wide and never goes down, so it is 1 only while no other test in this
  // process wedges a source.
  ASSERT_TRUE(iterateUntil([] { return wedgedReads() == 1; }, 5s));

  LoopStallMeter stalls;
  runOnLoop(player.stop());
  EXPECT_EQ(player.processingState(), ProcessingState::idle);
  // The caller must hear of the interruption within 1 s although the read itself holds on for 5 s.
  ASSERT_TRUE(iterateUntil([&] { return interrupted.has_value(); }, 1s));
  EXPECT_EQ(interrupted->code, PlayerError::kInterrupted);
  // Told to stop, the source ignores it for 5 s; meanwhile the player plays something else.
  EXPECT_TRUE(iterateUntil([] { return wedgedReadsAskedToStop() == 1; }, 2s));
  load(player, LocalFile{generatedAudio().flac});
  player.play();
  run(1s);
  EXPECT_GT(seconds(player.position()), 0.5);
  EXPECT_LT(stalls.longest(), 1s);
}

// HARMOVIA_AUDIO_SINK=fakesink on a machine without sound: songs still take their time.
TEST_F(PlayerTest, APlainFakeSinkPlaysInRealTime) {
  // A bare fakesink ignores the clock by default and would swallow the 3 s file at once, so the
  // player has to make it keep time. It goes into `players` so that TearDown disposes it.
  players.push_back(
      std::make_unique<media::GstAudioPlayer>(platform::PlayerSettings{}, "fakesink"));
  auto& player = *players.back();
  load(player, LocalFile{generatedAudio().flac});
  player.play();
  run(800ms);
  EXPECT_NE(player.processingState(), ProcessingState::completed);
  EXPECT_LT(seconds(player.position()), 2.5);
}

TEST_F(PlayerTest, TwoPlayersSoundAtTheirOwnVolumes) {
  auto& a = makePlayer();
  auto& b = makePlayer();
  PeakMeter meterA(a);
  PeakMeter meterB(b);
  load(a, LocalFile{generatedAudio().longMp3});
  load(b, LocalFile{generatedAudio().longMp3});
  a.setVolume(1.0);
  b.setVolume(0.25);
  a.play();
  b.play();
  run(400ms);
  // Drops the peaks from start-up, so the next 300 ms measure the settled volumes: 1.0 / 0.25 = 4.
  meterA.reset();
  meterB.reset();
  run(300ms);
  ASSERT_GT(meterB.peak(), 0);
  EXPECT_NEAR(double(meterA.peak()) / meterB.peak(), 4.0, 0.4);

  // A step of a crossfade: the change is heard at once.
  a.setVolume(0.1);
  b.setVolume(0.8);
  // Lets buffers already scaled at the old volume run out before the meters are cleared; then 0.8
  // / 0.1 = 8.
  run(300ms);
  meterA.reset();
  meterB.reset();
  run(300ms);
  ASSERT_GT(meterA.peak(), 0);
  EXPECT_NEAR(double(meterB.peak()) / meterA.peak(), 8.0, 0.8);
  EXPECT_DOUBLE_EQ(b.volume(), 0.8);
  a.setVolume(3.0);
  EXPECT_DOUBLE_EQ(a.volume(), 1.0);
}

}  // namespace
}  // namespace hv::test
