// The built-in tag prober against TagLib, both reading the same in-memory files: ID3v2.3 and
// v2.4 MP3s with and without a 200 KB cover, and a FLAC with Vorbis comments. Each side
// reads the same things: the text fields, numbers, year, playing time and first picture.
//
//   probe_tags_per_s, taglib_tags_per_s: files read per second
//   probe_vs_taglib: the prober's rate over TagLib's
#include <benchmark/benchmark.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/xiphcomment.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "app/library/tag_probe.h"
#include "bench/benchmark_results.h"
#include "bench/metric.h"
#include "tests/library/tag_bytes.h"

namespace {

using namespace hv::tag_bytes;

constexpr std::size_t kCoverBytes = 200 * 1024;
constexpr int kAudioFrames = 48;  // about 20 KB of audio after the tag, about 1.25 s

// Builds a fake JPEG: the start bytes, then output of a linear congruential generator with a fixed
// start, so that every run gets the same picture. The mask clears the lowest bit, so no generated
// byte is 0xFF; the first state, 0x41C67EA6, gives 0xC6.
Bytes cover() {
  Bytes image = bytesOf("\xFF\xD8\xFF\xE0");
  image.reserve(kCoverBytes);
  // Varied bytes as in a compressed image, with no 0xFF 0x00 pairs to unsynchronise.
  for (std::uint32_t state = 1; image.size() < kCoverBytes;) {
    state = state * 1103515245 + 12345;
    image.push_back(static_cast<std::uint8_t>(state >> 16 & 0xFE));
  }
  return image;
}

// Builds a whole MP3 in memory: tag, Xing frame, then audio. The Xing frame and the audio are
// given the same frame count, so the stated length matches what follows. Change them together.
Bytes mp3(int version, bool withCover) {
  const auto frame = [&](std::string_view id, std::string_view text) {
    return id3Frame(version, id, latin1Body(text));
  };
  // The genre is an ID3v1 number in parentheses rather than a name, a form that a reader has to
  // translate. The year's frame depends on the version, because v2.4 replaced TYER with TDRC.
  Bytes frames = frame("TIT2", "Blue in Green") + frame("TPE1", "Miles Davis") +
                 frame("TPE2", "Miles Davis") + frame("TALB", "Kind of Blue") +
                 frame("TCON", "(8)") + frame("TRCK", "3/5") + frame("TPOS", "1/1") +
                 frame(version == 4 ? "TDRC" : "TYER", "1959");
  if (withCover) frames += id3Frame(version, "APIC", apicBody(cover(), "image/jpeg", "Cover"));
  return id3Tag(version, frames, 0, 1024) + xingFrame(kAudioFrames) + audioFrames(kAudioFrames);
}

Bytes flac() {
  // The stream information declares 44100 * 242 samples at 44100 Hz, so the playing time is 242 s
  // however little audio follows.
  Bytes blocks =
      flacBlock(0, streamInfoBody(44100, 44100 * 242)) +
      flacBlock(4, vorbisCommentBody({"TITLE=Blue in Green", "ARTIST=Miles Davis",
                                      "ALBUMARTIST=Miles Davis", "ALBUM=Kind of Blue", "GENRE=Jazz",
                                      "TRACKNUMBER=3", "DISCNUMBER=1", "DATE=1959"})) +
      flacBlock(1, Bytes(1024, 0), true);
  // Only the first two bytes look like audio: they are a FLAC frame's sync code, and the rest are
  // zeros. This is enough for reading tags, but cannot be decoded as music.
  Bytes audio(20 * 1024, 0);
  audio[0] = 0xFF;
  audio[1] = 0xF8;
  return flacFile(blocks) + audio;
}

struct File {
  Bytes bytes;
  bool isFlac;
  TagLib::ByteVector shared;  // TagLib's copy, shared by its streams without copying
};

// Makes five files: v2.3 and v2.4 MP3s, each without and with the cover, and one FLAC. The TagLib
// copies are made here, ahead of the reading loops.
std::vector<File> makeFiles() {
  std::vector<File> files;
  for (const int version : {3, 4})
    for (const bool withCover : {false, true})
      files.push_back({mp3(version, withCover), false, {}});
  files.push_back({flac(), true, {}});
  for (File& file : files)
    file.shared = TagLib::ByteVector(reinterpret_cast<const char*>(file.bytes.data()),
                                     static_cast<unsigned>(file.bytes.size()));
  return files;
}

// Built on the first call and kept until the program ends, so both benchmarks read the same bytes.
const std::vector<File>& files() {
  static const std::vector<File> made = makeFiles();
  return made;
}

void BM_Probe(benchmark::State& state) {
  for (auto _ : state) {
    for (const File& file : files()) {
      auto tags = hv::probeTags(file.bytes, file.bytes.size());
      // Without this check, a prober that failed early would look fast. A missing title or a zero
      // playing time ends the benchmark with an error instead.
      if (!tags || !tags->title || tags->durationMs == 0) {
        state.SkipWithError("the prober read nothing");
        return;
      }
      benchmark::DoNotOptimize(tags);
    }
  }
  // An iteration reads every file once, so the items are files: 1000 iterations over five files
  // count as 5000. The items_per_second counter that main reads rests on this.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files().size()));
}

// What a caller of TagLib does to get the same fields out.
template <typename TagLibFile>
void readCommonFields(TagLibFile& file, benchmark::State& state) {
  const TagLib::Tag* tag = file.tag();
  // The pointers are tested before they are used, and a zero length counts as a failure, just as
  // on the prober's side.
  if (!file.isValid() || !tag || tag->title().isEmpty() || !file.audioProperties() ||
      file.audioProperties()->lengthInMilliseconds() == 0) {
    state.SkipWithError("TagLib read nothing");
    return;
  }
  // TagLib holds text as wide strings, so the conversion to UTF-8 is part of the measured work.
  // DoNotOptimize keeps the compiler from dropping results that nothing else uses.
  benchmark::DoNotOptimize(tag->title().to8Bit(true));
  benchmark::DoNotOptimize(tag->artist().to8Bit(true));
  benchmark::DoNotOptimize(tag->album().to8Bit(true));
  benchmark::DoNotOptimize(tag->genre().to8Bit(true));
  benchmark::DoNotOptimize(tag->track());
  benchmark::DoNotOptimize(tag->year());
  benchmark::DoNotOptimize(file.audioProperties()->lengthInMilliseconds());
}

void BM_TagLib(benchmark::State& state) {
  for (auto _ : state) {
    for (const File& file : files()) {
      TagLib::ByteVectorStream stream(file.shared);
      if (file.isFlac) {
        TagLib::FLAC::File flacFile(&stream, TagLib::ID3v2::FrameFactory::instance());
        readCommonFields(flacFile, state);
        const auto pictures = flacFile.pictureList();
        if (!pictures.isEmpty()) benchmark::DoNotOptimize(pictures.front()->data());
        // TagLib's common Tag interface used above has no album artist or disc number, so these
        // come from the format's own fields.
        const auto& fields = flacFile.xiphComment()->fieldListMap();
        benchmark::DoNotOptimize(fields["ALBUMARTIST"]);
        benchmark::DoNotOptimize(fields["DISCNUMBER"]);
      } else {
        TagLib::MPEG::File mpegFile(&stream, TagLib::ID3v2::FrameFactory::instance());
        readCommonFields(mpegFile, state);
        const TagLib::ID3v2::Tag* id3 = mpegFile.ID3v2Tag();
        const auto& frames = id3->frameListMap();
        // Each frame is looked up before front() is called, since an absent frame has no list
        // entry to take. APIC, for one, is in only two of the four MP3s.
        if (frames.contains("TPE2")) benchmark::DoNotOptimize(frames["TPE2"].front()->toString());
        if (frames.contains("TPOS")) benchmark::DoNotOptimize(frames["TPOS"].front()->toString());
        if (frames.contains("APIC")) {
          // The cast relies on TagLib's frame factory making an AttachedPictureFrame for an APIC
          // frame.
          const auto* picture =
              static_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frames["APIC"].front());
          benchmark::DoNotOptimize(picture->picture());
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files().size()));
}

// The function names registered here are the keys main looks the results up by, so a rename must
// be made in both places.
BENCHMARK(BM_Probe);
BENCHMARK(BM_TagLib);

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto results = hv::bench::BenchmarkResults::runAll(argc, argv);
    const double ours = results.counter("BM_Probe", "items_per_second");
    const double taglib = results.counter("BM_TagLib", "items_per_second");
    hv::bench::printMetric("probe_tags_per_s", ours);
    hv::bench::printMetric("taglib_tags_per_s", taglib);
    // Prints "probe_vs_taglib"; 3000 files per second against 1500 would give 2, so above 1 the
    // prober is faster.
    hv::bench::printRatio("probe", "taglib", ours, taglib);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_probe: %s\n", error.what());
    return 1;
  }
}
