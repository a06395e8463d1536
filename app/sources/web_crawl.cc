// Walking a web folder listing and its subfolders for audio files.
#include <deque>
#include <regex>
#include <set>

#include "app/sources/web_source.h"
#include "app/sources/web_text.h"

namespace hv {
namespace {

// Checked between pages only, so the songs of the last page read can take the list past this.
constexpr std::size_t kTrackLimit = 5000;
constexpr int kPageLimit = 300;
constexpr int kDepthLimit = 4;

// Only the root arrives with its html filled in; a subfolder's page is fetched when its turn
// comes.
struct Page {
  WebUrl url;
  int depth = 0;
  std::optional<std::string> html{};
};

// Searching on from at + 1 decodes each escape once: "&amp;amp;" becomes "&amp;", not "&".
std::string unescapedAmpersands(std::string link) {
  for (auto at = link.find("&amp;"); at != std::string::npos; at = link.find("&amp;", at + 1))
    link.replace(at, 5, "&");
  return link;
}

}  // namespace

// Goes breadth first, so when a limit ends the crawl, the folders nearest the root have been read.
Task<std::vector<Track>> WebSource::_crawl(const WebUrl& root, const std::string& source,
                                           std::string html) {
  static const std::regex hrefRe(R"(href\s*=\s*["']([^"'#]+)["'])", std::regex::icase);
  std::deque<Page> queue;
  queue.push_back(Page{root, 0, std::move(html)});
  std::set<std::string> seen;
  int pages = 0;
  std::vector<Track> tracks;

  while (!queue.empty() && tracks.size() < kTrackLimit && pages < kPageLimit) {
    Page page = std::move(queue.front());
    queue.pop_front();
    // Two pages may queue the same folder; the repeat is dropped here before it counts as a page.
    if (!seen.insert(page.url.text()).second) continue;
    // Counted before the fetch, so failed pages use up the limit too and a broken site cannot
    // prolong the crawl.
    ++pages;
    if (!page.html) {
      // A page that fails or is no listing is passed over; the crawl goes on.
      try {
        auto opening = _open(page.url);
        platform::HttpResponse response = co_await std::move(opening);
        const std::string type = web::lowerAscii(response.header("content-type").value_or(""));
        if (response.status != 200 || type.find("html") == std::string::npos) {
          _discard(response);
          continue;
        }
        auto reading = _readText(response);
        page.html = co_await std::move(reading);
      } catch (const std::exception&) {
        continue;
      }
    }

    // The match iterators point into this text, so it must stay unchanged until the loop ends.
    const std::string& text = *page.html;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), hrefRe);
         match != std::sregex_iterator(); ++match) {
      const auto link = page.url.resolve(unescapedAmpersands((*match)[1].str()));
      // Only the folder's own tree: no parent folders, other sites, sorting links or itself.
      if (!link || link->hasQuery() || link->host() != root.host() ||
          !link->path().starts_with(root.path()) || link->path() == page.url.path())
        continue;
      if (audioExtensions.contains(pathExtension(link->path()))) {
        if (seen.insert(link->text()).second) tracks.push_back(fileTrack(*link, source, root));
      } else if (link->path().ends_with('/') && page.depth < kDepthLimit) {
        // With the root at depth 0, pages at depth 4 are still read for songs, but their
        // subfolders are not queued.
        queue.push_back(Page{*link, page.depth + 1});
      }
    }
  }
  co_return tracks;
}

}  // namespace hv
