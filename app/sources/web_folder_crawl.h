// WebFolderCrawl: the audio files of a web folder listing and of the folders below it.
#pragma once

#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/sources/web_requests.h"
#include "app/sources/web_url.h"

namespace hv {

/// Walks the listing pages breadth first, within the folder's own tree, up to 5,000 songs,
/// 300 pages and four folders deep. Keeps nothing between runs. Loop thread only; the pages
/// are read on the workers.
class WebFolderCrawl {
 public:
  explicit WebFolderCrawl(WebRequests& requests);

  /// The songs below `root`, whose listing `html` was already fetched. A page that fails
  /// or is no listing is passed over; never raises for one.
  Task<std::vector<Track>> run(const WebUrl& root, const std::string& source, std::string html);

 private:
  WebRequests& _requests;
};

}  // namespace hv
