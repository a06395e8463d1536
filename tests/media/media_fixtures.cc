/*
 * Makes the audio the media tests play, reads back what a player wrote, and plays the part of
 * sources that fail. The generators put together a GStreamer pipeline as text, run it to its end
 * and keep the result under a name that carries its parameters, so later runs find it ready. They
 * get their folder from audioFolder, which also initialises GStreamer, so that call has to come
 * before any encoding. MemorySource hands out streams that share its bytes, its release flag and
 * its count of cancellations. DeadZoneSong instead scripts a loopback server, whose handler moves
 * through its stages with each request.
 */
#include "tests/media/media_fixtures.h"

#include <glib/gstdio.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include "app/async/timers.h"

namespace hv::test {
namespace {

// Runs an encoding pipeline to its end; test set-up, so blocking is fine here.
void encode(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot build \"" + description + "\": " + text);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits for the end or an error, 30 seconds at most. A timeout gives null and counts as a
  // failure.
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool finished = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  // An element must be back in the NULL state before its last reference goes. This also closes the
  // output file, so generateOnce renames a finished one. The throw waits until everything is
  // released.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (!finished) throw std::runtime_error("encoding failed: " + description);
}

// A sine of `seconds` at 44.1 kHz mono, in buffers of a tenth of a second.
std::string sine(int seconds, int frequency = 440) {
  // 4410 samples at 44100 Hz are a tenth of a second, hence ten buffers a second: 3 s are 30
  // buffers, 132300 samples. The limit on buffers is what ends the stream. The text ends in a "!"
  // so that callers can append their encoder.
  return "audiotestsrc wave=sine freq=" + std::to_string(frequency) +
         " volume=0.5 samplesperbuffer=4410 num-buffers=" + std::to_string(seconds * 10) +
         " ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! ";
}

std::string audioFolder() {
  // Calling gst_init again does nothing, so each generator can come through here.
  gst_init(nullptr, nullptr);
  const std::string folder = HV_MEDIA_TEST_AUDIO_DIR;
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder;
}

// Encodes into `path` unless an earlier run did; concurrent test processes each write
// a file of their own and the last rename wins with identical bytes.
std::string generateOnce(const std::string& path, const std::string& encoder) {
  // Only the name is checked, not the contents. After changing a recipe, change the file's name
  // too or empty the folder, or the old audio stays in use.
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return path;
  const std::string partial = path + ".part" + std::to_string(getpid());
  encode(encoder + "filesink location=" + partial);
  // The partial file lies in the same folder, so the rename swaps it in whole and no other process
  // sees half a file under the final name.
  if (g_rename(partial.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot keep " + path);
  return path;
}

}  // namespace

const GeneratedAudio& generatedAudio() {
  // Made once per process, on the first call. If encoding throws, the static stays unset and the
  // next call tries again.
  static const GeneratedAudio audio = [] {
    const std::string folder = audioFolder();
    const std::string tags = "taginject tags=\"title=Sine,artist=Generator\" ! id3v2mux ! ";
    GeneratedAudio made;
    made.mp3 = generateOnce(folder + "/sine-3s-64k.mp3",
                            sine(3) + "lamemp3enc target=bitrate bitrate=64 cbr=true ! " + tags);
    made.flac = generateOnce(folder + "/sine-3s.flac", sine(3) + "flacenc ! ");
    made.longMp3 =
        generateOnce(folder + "/sine-40s-128k.mp3",
                     sine(40) + "lamemp3enc target=bitrate bitrate=128 cbr=true ! " + tags);
    return made;
  }();
  return audio;
}

std::string sineFlac(int seconds, int frequency) {
  // Both parameters are in the name, so different tones never share a file: one second at 440 Hz
  // is sine-1s-440hz.flac.
  const std::string name =
      "/sine-" + std::to_string(seconds) + "s-" + std::to_string(frequency) + "hz.flac";
  return generateOnce(audioFolder() + name, sine(seconds, frequency) + "flacenc ! ");
}

namespace {

void writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
  // Writes the lowest byte first whatever the host's byte order, as WAV requires.
  const auto le = [](std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  std::ofstream out(path, std::ios::binary);
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: of the 44-byte header 36 remain. 1000 samples
  // are 2000 bytes of data and give 2036.
  le(out, 36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  // The length of the format fields that follow, up to the bits per sample.
  le(out, 16, 4);
  le(out, 1, 2);          // PCM
  le(out, 1, 2);          // mono
  le(out, 44100, 4);      // rate
  le(out, 44100 * 2, 4);  // bytes per second
  le(out, 2, 2);          // block align
  le(out, 16, 2);         // bits
  out.write("data", 4);
  le(out, dataBytes, 4);
  for (std::int16_t sample : samples) le(out, static_cast<std::uint16_t>(sample), 2);
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// `start` adds up the lengths so far, so each piece goes on at the phase where the last one ended.
// Lengths of 1000 and 500 give samples 0 to 999 and 1000 to 1499 of one sine; played without a gap
// they join seamlessly. The start is part of the name, since equal lengths at different places
// hold different samples.
std::vector<std::string> cutSineFlacs(const std::vector<std::size_t>& lengths, int frequency) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (std::size_t piece = 0; piece < lengths.size(); ++piece) {
    const std::string base = audioFolder() + "/cut-sine-" + std::to_string(frequency) + "hz-" +
                             std::to_string(start) + "-" + std::to_string(lengths[piece]);
    const std::string path = base + ".flac";
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      std::vector<std::int16_t> samples(lengths[piece]);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(kCutSineAmplitude * std::sin(2 * std::numbers::pi * frequency *
                                                     static_cast<double>(start + i) / 44100.0)));
      // Of this process alone: test processes that run at once make the same pieces.
      const std::string wav = base + ".part" + std::to_string(getpid()) + ".wav";
      writeWav(wav, samples);
      // Checks for the file once more, so a piece another process finished in the meantime is used
      // as it is.
      generateOnce(path, "filesrc location=" + wav + " ! wavparse ! audioconvert ! flacenc ! ");
      g_remove(wav.c_str());
    }
    paths.push_back(path);
    start += lengths[piece];
  }
  return paths;
}

std::string wavSink(const std::string& path, bool realTime) {
  // Whatever the player delivers is converted to one fixed format, so tests can turn sample counts
  // into time: 44100 samples are one second.
  return "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! "
         "wavenc ! filesink sync=" +
         std::string(realTime ? "true" : "false") + " location=" + path;
}

std::vector<std::int16_t> readWavSamples(const std::string& path) {
  const Bytes bytes = readFile(path);
  // Skips "RIFF", the size and "WAVE"; from here on the file is a row of chunks, each with a
  // 4-byte name and a 4-byte size.
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const bool data = std::memcmp(bytes.data() + at, "data", 4) == 0;
    // The top byte is widened to unsigned first, as shifting it as an int could reach the sign
    // bit.
    const std::uint32_t size = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) |
                               (std::uint32_t(bytes[at + 7]) << 24);
    at += 8;
    if (data) {
      // A header left unfinished says 0 (or too much); chunks of tags may follow the data.
      const std::size_t available = bytes.size() - at;
      // With a size of 0 and 2000 bytes left, this gives 1000 samples. An odd last byte is
      // dropped.
      std::vector<std::int16_t> samples((size > 0 && size <= available ? size : available) / 2);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8));
      return samples;
    }
    // Chunks are padded to an even length: one of 5 bytes takes up 6.
    at += size + (size & 1);
  }
  throw std::runtime_error("no audio in " + path);
}

std::string gainTaggedFlac(double trackGain, double albumGain) {
  // The same text goes into the file name and the tags, so a name always matches the gains inside.
  const auto text = [](double value) { return std::to_string(value); };
  return generateOnce(
      audioFolder() + "/sine-1s-gain-" + text(trackGain) + "-" + text(albumGain) + ".flac",
      sine(1) + "taginject tags=\"replaygain-track-gain=(double)" + text(trackGain) +
          ",replaygain-track-peak=(double)0.5,replaygain-album-gain=(double)" + text(albumGain) +
          ",replaygain-album-peak=(double)0.5\" ! flacenc ! ");
}

std::string taggedFlac() {
  return generateOnce(
      audioFolder() + "/sine-90s-tagged.flac",
      sine(90) + "taginject tags=\"title=Paper,artist=Aster,album=Suns\" ! flacenc ! ");
}

// An empty file gives empty bytes; only one that cannot be opened throws.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t id3Size(const Bytes& mp3) {
  if (mp3.size() < 10 || mp3[0] != 'I' || mp3[1] != 'D' || mp3[2] != '3') return 0;
  std::size_t size = 0;
  // The size is stored in four bytes of 7 bits each, highest first, and leaves out the 10-byte
  // header. Bytes 0, 0, 2, 1 give 2 × 128 + 1 = 257, so 267 in all.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (mp3[i] & 0x7f);
  return size + 10;
}

// `metaint` must be above 0, or the loop would never advance.
Bytes icyBody(const Bytes& audio, std::size_t metaint, const std::vector<std::string>& titles) {
  Bytes body;
  std::size_t block = 0;
  for (std::size_t at = 0; at < audio.size(); at += metaint, ++block) {
    const std::size_t run = std::min(metaint, audio.size() - at);
    body.insert(body.end(), audio.begin() + static_cast<long>(at),
                audio.begin() + static_cast<long>(at + run));
    // A block follows only a full run, so a shorter last run ends the body.
    if (run < metaint) break;
    std::string meta;
    if (block < titles.size()) meta = "StreamTitle='" + titles[block] + "';";
    // The length byte counts units of 16 bytes, rounded up and padded with zeros. For the title
    // "Song" the text has 19 characters, so 2 units and 32 bytes; without a title it is a single 0
    // byte. The count has to fit one byte, which allows 255 units, or 4080 bytes.
    const std::size_t units = (meta.size() + 15) / 16;
    meta.resize(units * 16, '\0');
    body.push_back(static_cast<std::uint8_t>(units));
    body.insert(body.end(), meta.begin(), meta.end());
  }
  return body;
}

namespace {

// One answer's body: hands out the bytes from `_at` up to, but not including, `_to`. The content,
// the release flag and the cancel count are shared with the MemorySource, so they live as long as
// either needs them.
class MemoryStream final : public ByteSource {
 public:
  MemoryStream(std::shared_ptr<const Bytes> content, std::uint64_t from, std::uint64_t to,
               MemorySource::Behaviour behaviour, std::shared_ptr<bool> released,
               std::shared_ptr<int> cancelled)
      : _content(std::move(content)),
        _at(from),
        _to(to),
        _behaviour(std::move(behaviour)),
        _released(std::move(released)),
        _cancelled(std::move(cancelled)) {}

  Task<std::optional<Bytes>> next() override {
    if (_at >= _to) co_return std::nullopt;
    std::uint64_t until = std::min<std::uint64_t>(_to, _at + _behaviour.chunkSize);
    // Chunks end at the marks, so a break or stall falls exactly on its byte.
    if (_behaviour.stallAt && *_behaviour.stallAt > _at)
      until = std::min(until, *_behaviour.stallAt);
    if (_behaviour.breakAt && _behaviour.breakAt->first > _at)
      until = std::min(until, _behaviour.breakAt->first);
    if (_behaviour.stallAt && _at == *_behaviour.stallAt) {
      // Looks at the flag every 20 ms and gives up after 1000 rounds, about 20 s, so a forgotten
      // `resume` cannot hang a test. The flag is never cleared, so later streams pass the mark
      // without holding.
      for (int i = 0; i < 1000 && !*_released; ++i) co_await sleep(std::chrono::milliseconds(20));
    }
    // Also true for a stream that starts past the mark: asking for a later range fails at its
    // first read.
    if (_behaviour.breakAt && _at >= _behaviour.breakAt->first)
      throw std::runtime_error(_behaviour.breakAt->second);
    Bytes chunk(_content->begin() + static_cast<long>(_at),
                _content->begin() + static_cast<long>(until));
    _at = until;
    co_return chunk;
  }
  void cancel() noexcept override {
    // Counts only a stream with bytes left. Moving to the end keeps a second cancel from counting
    // again.
    if (_at < _to) ++*_cancelled;
    _at = _to;
  }

 private:
  std::shared_ptr<const Bytes> _content;
  std::uint64_t _at;
  std::uint64_t _to;
  MemorySource::Behaviour _behaviour;
  std::shared_ptr<bool> _released;
  std::shared_ptr<int> _cancelled;
};

}  // namespace

MemorySource::MemorySource(Bytes content, Behaviour behaviour)
    : _content(std::make_shared<const Bytes>(std::move(content))),
      _behaviour(std::move(behaviour)) {}

Task<platform::StreamingResponse> MemorySource::request(std::optional<std::uint64_t> start,
                                                        std::optional<std::uint64_t> end) {
  // Noted before the refusal, so refused requests show up in `requests` too.
  _requests.emplace_back(start, end);
  if (_behaviour.refuse) throw std::runtime_error(*_behaviour.refuse);
  const std::uint64_t size = _content->size();
  // The range is fitted to the content, with the end exclusive: of 1000 bytes, 200 to 500 gives
  // 300, and a start of 1200 gives an empty body at offset 1000.
  const std::uint64_t from = std::min(start.value_or(0), size);
  const std::uint64_t to = std::clamp(end.value_or(size), from, size);
  platform::StreamingResponse response;
  response.sourceLength = size;
  response.contentLength = to - from;
  response.offset = from;
  response.contentType = "audio/mpeg";
  response.stream = ByteStream(
      std::make_shared<MemoryStream>(_content, from, to, _behaviour, _released, _cancelled));
  co_return response;
}

DeadZoneSong::DeadZoneSong(LoopbackHttpServer& server, const std::string& path, Bytes song,
                           std::size_t goodBytes, Duration outage)
    : _state(std::make_shared<State>()) {
  _state->song = std::move(song);
  _state->goodBytes = goodBytes;
  _state->outage = outage;
  // The handler holds the state by shared pointer, so it may outlive this object. The server is
  // held by reference and must still exist when the handler or its posted task runs.
  server.answer(path, [&server, state = _state](const ReceivedRequest&) {
    ScriptedAnswer answer;
    answer.headers = {{"Content-Type", "audio/mpeg"}};
    answer.body = state->song;
    answer.ranges = true;
    if (!state->answered) {
      state->answered = true;
      // Without ranges the first answer starts at the song's beginning, and stops after
      // `goodBytes`.
      answer.ranges = false;
      answer.stallAfter = state->goodBytes;
    } else if (!state->backAt) {
      answer.headDelay = kForever;
      // Refusing closes the connections that are open, this one among them.
      currentScheduler().post(
          [&server, outage = state->outage] { server.refuseConnectionsFor(outage); });
      // Set here, this also marks the outage as begun: later requests skip both branches and get
      // the whole song.
      state->backAt = currentScheduler().now() + state->outage;
    }
    return answer;
  });
}

}  // namespace hv::test
