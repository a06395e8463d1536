// The music services' answers on arbitrary bytes: the first byte picks the reader (and,
// for the cover searches, whether an album or a song is looked for), the rest is the
// body. A reader raises only on a body that is not JSON, and what it finds has the form
// the lookup relies on.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/metadata/answer_readers.h"
#include "fuzz/fuzz_target.h"

namespace {

namespace answers = hv::answers;

bool isWebAddress(const std::optional<std::string>& url) {
  return !url || url->starts_with("http");
}

void read(std::uint8_t pick, const hv::FetchedAnswer& answer) {
  static const std::set<std::string> kAlbums{"album", "other"};
  const answers::CoverQuery query{"Band", "Album (Live)", (pick & 0x80) == 0};
  switch (pick % 9) {
    case 0:
      answers::bestRelease(answer);
      break;
    case 1:
      if (!isWebAddress(answers::deezerCover(answer, query))) std::abort();
      break;
    case 2:
      if (!isWebAddress(answers::itunesCover(answer, query))) std::abort();
      break;
    case 3:
      for (const auto& artist : answers::deezerArtists(answer, "band"))
        if (!isWebAddress(artist.picture)) std::abort();
      break;
    case 4:
      if (answers::matchingAlbums(answer, kAlbums) < 0) std::abort();
      break;
    case 5:
      answers::musicBrainzArtist(answer, "band");
      break;
    case 6:
      if (const auto entity = answers::wikidataEntity(answer);
          entity && (entity->size() < 2 || entity->front() != 'Q'))
        std::abort();
      break;
    case 7:
      if (const auto image = answers::entityImage(answer, "Q42"); image && image->empty())
        std::abort();
      break;
    default:
      if (const auto info = answers::songInfo(answer, "Album"); info && info->tags.size() > 2)
        std::abort();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const hv::FetchedAnswer answer{.status = 200,
                                 .contentType = "application/json",
                                 .body = hv::Bytes(data + 1, data + size),
                                 .bodyTooLarge = false};
  try {
    read(data[0], answer);
  } catch (const nlohmann::json::exception&) {
    // The one failure a reader may raise: a body that does not parse (a syntax error, or a
    // number beyond what a double holds).
    if (!nlohmann::json::parse(answer.body.begin(), answer.body.end(), nullptr, false)
             .is_discarded())
      std::abort();
  }
  return 0;
}
