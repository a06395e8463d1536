/*
 * Checks the text rules behind cover matching with fixed inputs and exact results, without a loop,
 * a server or files on disk. Names are reduced to comparable text, artists and albums are matched
 * loosely, and search words are cleaned and percent-coded for the service queries. Smaller pieces
 * around the lookup are covered too, such as artwork addresses and service addresses. The tests
 * share no state but the process environment, which the endpoint test sets and clears again.
 */
#include "app/metadata/cover_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/metadata/answer_readers.h"
#include "app/metadata/endpoints.h"
#include "app/metadata/metadata_lookup.h"
#include "app/metadata/online_info.h"
#include "tests/metadata/fixtures.h"

namespace hv {
namespace {

using test::song;

// Cover files are named by this hash plus ".img" and found again by that name after a restart, so
// a change to the algorithm or to the form of the digits would orphan the stored covers.
TEST(CoverRules, HashIsFnv1aInEightHexDigits) {
  EXPECT_EQ(cover_rules::hash("abc"), "1a47e90b");
  EXPECT_EQ(cover_rules::hash(""), "811c9dc5");
  EXPECT_EQ(cover_rules::hash("a"), "e40c292c");
}

TEST(CoverRules, NormKeepsOnlyLatinLettersAndDigits) {
  EXPECT_EQ(cover_rules::norm("AC/DC"), "acdc");
  EXPECT_EQ(cover_rules::norm("Beyoncé 4"), "beyonc4");
  EXPECT_EQ(cover_rules::norm("Кино"), "");
}

TEST(CoverRules, SameArtistIgnoresPunctuationAndAcceptsContainment) {
  EXPECT_TRUE(cover_rules::sameArtist("AC/DC", "ACDC"));
  EXPECT_TRUE(cover_rules::sameArtist("The Beatles", "Beatles"));
  EXPECT_FALSE(cover_rules::sameArtist("Queen", "Madonna"));
  // Identical names still do not match when nothing is left to compare; otherwise an empty key
  // would count as contained in every artist's name.
  EXPECT_FALSE(cover_rules::sameArtist("!!!", "!!!"));
}

TEST(CoverRules, SameAlbumIgnoresBracketsAndAcceptsPrefixes) {
  EXPECT_TRUE(cover_rules::sameAlbum("Abbey Road (Remastered)", "Abbey Road"));
  EXPECT_TRUE(cover_rules::sameAlbum("Abbey Road [2019 Mix]", "abbey road"));
  EXPECT_TRUE(cover_rules::sameAlbum("Help", "Help!"));
  EXPECT_TRUE(cover_rules::sameAlbum("Help! (Deluxe)", "Help"));
  EXPECT_FALSE(cover_rules::sameAlbum("Road Abbey", "Abbey Road"));
  EXPECT_FALSE(cover_rules::sameAlbum("(Live)", "(Live)"));
  // The nearest closer ends a bracket, on the same line only; an unclosed one stays.
  EXPECT_TRUE(cover_rules::sameAlbum("Abbey (a (b) Road", "Abbey Road"));
  EXPECT_TRUE(cover_rules::sameAlbum("(Live] Road", "Road"));
  // Were the unclosed bracket cut to the end, "abbey" would remain and pass as a prefix of
  // "abbeylane".
  EXPECT_FALSE(cover_rules::sameAlbum("Abbey (Road", "Abbey Lane"));
  EXPECT_FALSE(cover_rules::sameAlbum("Abbey (x\ny) Road", "Abbey Road"));
  // A title a service may send, however long, is read in one pass.
  EXPECT_FALSE(cover_rules::sameAlbum(std::string(300000, '('), "Abbey Road"));
}

TEST(ServiceAnswers, ArtworkIsAskedForAt600ByItsFirstSize) {
  struct Case {
    std::string url, larger;
  };
  // Only the first run of digits, x, digits and "bb" changes. In the second case 12x34 is not
  // followed by "bb", so the match is 34x56bb and the later 100x100bb stays. Without "bb", or
  // without digits before the x, the address comes back as it was.
  const std::vector<Case> cases = {
      {"https://is1.example/a/100x100bb.jpg", "https://is1.example/a/600x600bb.jpg"},
      {"https://x/12x34x56bb/100x100bb.jpg", "https://x/12x600x600bb/100x100bb.jpg"},
      {"https://x/100x100.jpg", "https://x/100x100.jpg"},
      {"https://x/x100bb", "https://x/x100bb"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(answers::largerArtwork(c.url), c.larger) << c.url;
  EXPECT_EQ(answers::largerArtwork(std::string(300000, '1') + "x"), std::string(300000, '1') + "x");
}

TEST(CoverRules, LuceneSafeBlanksSpecialCharacters) {
  EXPECT_EQ(cover_rules::luceneSafe("AC/DC"), "AC DC");
  EXPECT_EQ(cover_rules::luceneSafe("  What's Going On?  (Live) "), "What's Going On Live");
  EXPECT_EQ(cover_rules::luceneSafe("a+b-c&d|e!f(g)h{i}j[k]l^m\"n~o*p?q:r\\s/t"),
            "a b c d e f g h i j k l m n o p q r s t");
  EXPECT_EQ(cover_rules::luceneSafe("???"), "");
}

TEST(CoverRules, AlbumIsRealWhenTaggedOrNotTheFolderName) {
  EXPECT_TRUE(
      cover_rules::hasRealAlbum(*song("http://h/Some%20Album/01.mp3", "A", "Some Album", "t")));
  // The folder decodes to "Some Album", the same as the untagged album name, so the name may be
  // only a guess from the path and does not count.
  EXPECT_FALSE(cover_rules::hasRealAlbum(
      *song("http://h/Some%20Album/01.mp3", "A", "Some Album", "t", /*tagged=*/false)));
  EXPECT_TRUE(cover_rules::hasRealAlbum(
      *song("http://h/Some%20Album/01.mp3", "A", "Other", "t", /*tagged=*/false)));
  EXPECT_FALSE(cover_rules::hasRealAlbum(*song("http://h/x/01.mp3", "A", "", "t", false)));
  // A folder name that cannot be decoded is compared as it is.
  EXPECT_FALSE(cover_rules::hasRealAlbum(*song("http://h/100%/01.mp3", "A", "100%", "t", false)));
}

TEST(CoverRules, PercentCodingOfQueriesAndPaths) {
  EXPECT_EQ(
      cover_rules::withQuery("https://x", "/search", {{"q", "artist:\"A B\""}, {"limit", "10"}}),
      "https://x/search?q=artist%3A%22A%20B%22&limit=10");
  EXPECT_EQ(cover_rules::percentDecode("a%20b%C3%A9"), "a b\xC3\xA9");
  // A cut-off escape gives no value, and neither does %FF below, a whole escape whose byte is not
  // valid UTF-8.
  EXPECT_FALSE(cover_rules::percentDecode("a%2"));
  EXPECT_FALSE(cover_rules::percentDecode("%FF"));
}

TEST(CoverRules, NormArtistForPhotos) {
  EXPECT_EQ(cover_rules::normArtist("The Beatles"), "beatles");
  EXPECT_EQ(cover_rules::normArtist(" Beatles! "), "beatles");
  // Unlike norm, this keeps letters such as ó; blanks, punctuation and a leading "The" go.
  EXPECT_EQ(cover_rules::normArtist("Sigur Rós"), "sigurrós");
  EXPECT_FALSE(cover_rules::isRealArtist("Various Artists"));
  EXPECT_FALSE(cover_rules::isRealArtist("Unknown Artist"));
  EXPECT_FALSE(cover_rules::isRealArtist("Various"));
  EXPECT_FALSE(cover_rules::isRealArtist("?!"));
  EXPECT_TRUE(cover_rules::isRealArtist("Queen"));
}

TEST(OnlineInfoTest, YearIsTheFirstFourCharacters) {
  EXPECT_EQ(OnlineInfo{.date = "1969-09-26"}.year(), "1969");
  EXPECT_EQ(OnlineInfo{.date = "19"}.year(), std::nullopt);
  EXPECT_EQ(OnlineInfo{}.year(), std::nullopt);
}

TEST(Endpoints, DefaultsAndOverrides) {
  const MetadataEndpoints defaults;
  EXPECT_EQ(defaults.musicBrainz, "https://musicbrainz.org");
  EXPECT_EQ(defaults.coverArtArchive, "https://coverartarchive.org");
  EXPECT_EQ(defaults.deezer, "https://api.deezer.com");
  EXPECT_EQ(defaults.itunes, "https://itunes.apple.com");
  const char* names[] = {"HARMOVIA_MUSICBRAINZ_URL", "HARMOVIA_COVERARTARCHIVE_URL",
                         "HARMOVIA_DEEZER_URL",      "HARMOVIA_ITUNES_URL",
                         "HARMOVIA_WIKIDATA_URL",    "HARMOVIA_COMMONS_URL"};
  // Each variable holds an address with its own name in it, so two swapped settings would show.
  // The closing slash must be gone from the results, since paths that begin with a slash are
  // appended to them.
  for (const char* name : names)
    setenv(name, (std::string("http://127.0.0.1:9/") + name + "/").c_str(), 1);
  const auto overridden = MetadataEndpoints::fromEnvironment();
  // Cleared before the checks, so that the last one can show the environment being read anew on
  // each call.
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(overridden.musicBrainz, "http://127.0.0.1:9/HARMOVIA_MUSICBRAINZ_URL");
  EXPECT_EQ(overridden.coverArtArchive, "http://127.0.0.1:9/HARMOVIA_COVERARTARCHIVE_URL");
  EXPECT_EQ(overridden.deezer, "http://127.0.0.1:9/HARMOVIA_DEEZER_URL");
  EXPECT_EQ(overridden.itunes, "http://127.0.0.1:9/HARMOVIA_ITUNES_URL");
  EXPECT_EQ(overridden.wikidata, "http://127.0.0.1:9/HARMOVIA_WIKIDATA_URL");
  EXPECT_EQ(overridden.commons, "http://127.0.0.1:9/HARMOVIA_COMMONS_URL");
  EXPECT_EQ(MetadataEndpoints::fromEnvironment().itunes, defaults.itunes);
}

TEST(Endpoints, UserAgentNamesAContact) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(std::string(kMetadataUserAgent).rfind("Harmovia/1.0 ( ", 0), 0u);
  EXPECT_TRUE(std::string(kMetadataUserAgent).ends_with(" )"));
}

}  // namespace
}  // namespace hv
