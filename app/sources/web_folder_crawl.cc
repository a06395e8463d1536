#include "app/sources/web_folder_crawl.h"

#include <deque>
#include <set>

#include "app/async/background.h"
#include "app/sources/page_links.h"
#include "app/sources/web_text.h"
#include "app/sources/web_tracks.h"

namespace hv {
namespace {

constexpr std::size_t kTrackLimit = 5000;
constexpr int kPageLimit = 300;
constexpr int kDepthLimit = 4;

struct Page {
  WebUrl url;
  int depth = 0;
  std::optional<std::string> html{};
};

// The links of one page that lead further into the crawled tree, in page order.
struct LinksBelow {
  std::vector<WebUrl> songs, folders;
};

// Only the folder's own tree: no parent folders, other sites, sorting links or the page
// itself. Runs on a worker: a page is up to 16 MiB with a link every few dozen bytes.
LinksBelow linksBelow(const WebUrl& page, const WebUrl& root, const std::string& html) {
  LinksBelow found;
  for (const std::string& href : pageLinks(html)) {
    auto link = page.resolve(href);
    if (!link || link->hasQuery() || link->host() != root.host() ||
        !link->path().starts_with(root.path()) || link->path() == page.path())
      continue;
    if (WebTracks::audioExtensions.contains(pathExtension(link->path())))
      found.songs.push_back(std::move(*link));
    else if (link->path().ends_with('/'))
      found.folders.push_back(std::move(*link));
  }
  return found;
}

}  // namespace

WebFolderCrawl::WebFolderCrawl(WebRequests& requests) : _requests(requests) {}

Task<std::vector<Track>> WebFolderCrawl::run(const WebUrl& root, const std::string& source,
                                             std::string html) {
  std::deque<Page> queue;
  queue.push_back(Page{root, 0, std::move(html)});
  std::set<std::string> seen;
  int pages = 0;
  std::vector<Track> tracks;

  while (!queue.empty() && tracks.size() < kTrackLimit && pages < kPageLimit) {
    Page page = std::move(queue.front());
    queue.pop_front();
    if (!seen.insert(page.url.text()).second) continue;
    ++pages;
    if (!page.html) {
      // A page that fails or is no listing is passed over; the crawl goes on.
      try {
        auto opening = _requests.open(page.url);
        platform::HttpResponse response = co_await std::move(opening);
        const std::string type = web::lowerAscii(response.header("content-type").value_or(""));
        if (response.status != 200 || type.find("html") == std::string::npos) {
          WebRequests::discard(response);
          continue;
        }
        auto reading = _requests.readText(response);
        page.html = co_await std::move(reading);
      } catch (const std::exception&) {
        continue;
      }
    }

    auto scanning = runInBackground([url = page.url, root, html = std::move(*page.html)] {
      return linksBelow(url, root, html);
    });
    const LinksBelow links = co_await std::move(scanning);
    for (const WebUrl& song : links.songs) {
      if (tracks.size() >= kTrackLimit) break;
      if (seen.insert(song.text()).second)
        tracks.push_back(WebTracks::fileTrack(song, source, root));
    }
    if (page.depth < kDepthLimit)
      for (const WebUrl& folder : links.folders) queue.push_back(Page{folder, page.depth + 1});
  }
  co_return tracks;
}

}  // namespace hv
