// Test audio made with GStreamer, and a streaming source over bytes in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/platform/streaming_source.h"
#include "tests/support/loopback_http_server.h"

namespace hv::test {

/// Sine-wave files encoded on first use and kept in the build folder for later runs.
struct GeneratedAudio {
  static constexpr std::size_t kLongBytesPerSecond = 16000;

  std::string mp3;      // 3 s, 44.1 kHz mono, 64 kbit/s CBR, ID3v2 tag with a title
  std::string flac;     // 3 s, 44.1 kHz mono
  std::string longMp3;  // 40 s, 44.1 kHz mono, 128 kbit/s CBR, ID3v2 tag with a title
};
const GeneratedAudio& generatedAudio();
/// A 44.1 kHz mono FLAC sine of `seconds` at `frequency` Hz, made on first use like the above.
std::string sineFlac(int seconds, int frequency = 440);
/// One 44.1 kHz mono sine at `frequency` Hz, half of full scale, cut at sample boundaries
/// into FLAC files of `lengths` samples each, made on first use like the above.
std::vector<std::string> cutSineFlacs(const std::vector<std::size_t>& lengths, int frequency = 440);
/// The sine's amplitude in 16-bit steps, and so the largest step between two of its samples.
inline constexpr double kCutSineAmplitude = 16383.0;
/// A player sink description that writes what reaches it, as 16-bit 44.1 kHz mono, to a WAV
/// file at `path`: in real time as a sound card would take it, or as fast as it comes.
std::string wavSink(const std::string& path, bool realTime = false);

/// The samples of a 16-bit mono WAV file (up to its end when the header was not finished).
std::vector<std::int16_t> readWavSamples(const std::string& path);

/// A 1 s FLAC sine at half of full scale (peak 0.5) carrying ReplayGain tags (Vorbis
/// comments) with these gains in dB; the peaks are the true 0.5.
std::string gainTaggedFlac(double trackGain, double albumGain);

/// A 90 s FLAC sine with the Vorbis comments TITLE "Paper", ARTIST "Aster", ALBUM "Suns".
std::string taggedFlac();

Bytes readFile(const std::string& path);
/// A duration in seconds, for messages and comparisons with a tolerance.
inline double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}
/// The length of the ID3v2 tag at the start of `mp3` (0 when there is none).
std::size_t id3Size(const Bytes& mp3);

/// A response body that interleaves ICY metadata blocks every `metaint` bytes of `audio`;
/// `titles[i]` goes into the block after the (i+1)-th run of audio, empty blocks after.
Bytes icyBody(const Bytes& audio, std::size_t metaint, const std::vector<std::string>& titles);

/// A StreamingAudioSource over a file in memory that records the ranges it is asked for.
/// It can fail at request time, break with an error after some bytes, or stall there.
class MemorySource final : public platform::StreamingAudioSource {
 public:
  struct Behaviour {
    std::size_t chunkSize = 16 * 1024;
    std::optional<std::string> refuse{};                             // request raises this
    std::optional<std::pair<std::uint64_t, std::string>> breakAt{};  // stream fails there
    std::optional<std::uint64_t> stallAt{};  // stream holds there, once, until `resume`
  };

  explicit MemorySource(Bytes content) : MemorySource(std::move(content), Behaviour{}) {}
  MemorySource(Bytes content, Behaviour behaviour);

  const std::string& id() const override { return _id; }
  Task<platform::StreamingResponse> request(std::optional<std::uint64_t> start,
                                            std::optional<std::uint64_t> end) override;

  using Range = std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>;
  const std::vector<Range>& requests() const { return _requests; }
  /// Lets a stream that holds at `stallAt` go on.
  void resume() { *_released = true; }
  /// Streams the player cancelled before their end.
  int cancelledStreams() const { return *_cancelled; }

 private:
  std::string _id = "memory-source";
  std::shared_ptr<const Bytes> _content;
  Behaviour _behaviour;
  std::shared_ptr<bool> _released = std::make_shared<bool>(false);
  std::shared_ptr<int> _cancelled = std::make_shared<int>(0);
  std::vector<Range> _requests;
};

/// A web song heard through a dead zone. The first answer stops after `goodBytes` and stays
/// open; the first request after that (the player's or the engine's try to get the rest)
/// never gets an answer, and from then on the server refuses every connection for
/// `outage`. Afterwards the song is served in full, with Range support.
class DeadZoneSong {
 public:
  DeadZoneSong(LoopbackHttpServer& server, const std::string& path, Bytes song,
               std::size_t goodBytes, Duration outage);
  /// When the server answers again; none before the dead zone began.
  std::optional<TimePoint> backAt() const { return _state->backAt; }

 private:
  struct State {
    Bytes song;
    std::size_t goodBytes = 0;
    Duration outage{};
    bool answered = false;
    std::optional<TimePoint> backAt;
  };
  std::shared_ptr<State> _state;
};

}  // namespace hv::test
