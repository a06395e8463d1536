/*
 * Collects a song list page by page: `fetch` asks `_page` for the records after those it already
 * holds, until the announced total is reached. `_page` hides lost connections by reconnecting and
 * asking for the same offset again, which works because `_list` only grows once a page has arrived
 * whole.
 */
#include "app/computer/library_paging.h"

#include "app/computer/json_members.h"
#include "app/computer/poster/relay_exception.h"
#include "app/computer/protocol/channel_answers.h"
#include "app/computer/protocol/gzip.h"
#include "app/computer/request_mux.h"

namespace hv {
namespace {

using nlohmann::json;

constexpr int kPageSize = 1000;
constexpr int kPageTries = 3;
// A page of a thousand compressed records unpacks to well under this.
constexpr std::size_t kLargestPage = 64 << 20;

}  // namespace

LibraryPaging::LibraryPaging(AskPage ask, std::function<Task<void>()> reconnect,
                             std::string unreadable)
    : _ask(std::move(ask)), _reconnect(std::move(reconnect)), _unreadable(std::move(unreadable)) {}

Task<json> LibraryPaging::_page() {
  for (int attempt = 1;; ++attempt) {
    json page;
    bool lost = false;
    try {
      auto asking = _ask(std::int64_t(_list.tracks.size()), kPageSize);
      const Bytes packed = co_await std::move(asking);
      page = json::parse(RequestMux::textOf(link::gunzip(packed, kLargestPage)), nullptr, false);
    } catch (const RelayException&) {
      // Losses one and two lead to a reconnect; the third is raised to the caller.
      if (attempt == kPageTries) throw;
      lost = true;
    } catch (const link::GzipError&) {
      page = nullptr;
    }
    // Text that isn't JSON parses to a discarded value, so it ends here like a failed unpacking.
    // Thrown outside the `try`, it isn't taken for a lost page and retried.
    if (!lost && !page.is_object()) throw RelayException(_unreadable);
    if (!lost) co_return page;
    // Done after the handlers, since `co_await` isn't allowed inside a `catch`.
    auto connecting = _reconnect();
    co_await std::move(connecting);
  }
}

Task<LibraryList> LibraryPaging::fetch(std::function<void(std::int64_t, std::int64_t)> onProgress) {
  _list = {};
  _total.reset();
  while (!_total || std::int64_t(_list.tracks.size()) < *_total) {
    auto asking = _page();
    json page = co_await std::move(asking);
    auto version = page.find(link::page::kVersion);
    const std::optional<std::string> pageVersion = version != page.end() && version->is_string()
                                                       ? std::optional(version->get<std::string>())
                                                       : std::nullopt;
    // A page without a version also counts as a change once an earlier page had one.
    if (_list.version && pageVersion != _list.version) {
      // The computer's library changed between pages: start over, never mix two versions.
      _list = {};
      _total.reset();
      continue;
    }
    _total = wholeNumberAt(page, link::page::kTotal).value_or(0);
    auto tracks = page.find(link::page::kTracks);
    const bool empty = tracks == page.end() || !tracks->is_array() || tracks->empty();
    if (!empty)
      for (auto& track : *tracks) _list.tracks.push_back(std::move(track));
    if (onProgress) onProgress(std::int64_t(_list.tracks.size()), *_total);
    _list.version = pageVersion;
    // Without this, a total higher than the records really sent would ask for the same offset
    // forever.
    if (empty) break;
  }
  co_return std::move(_list);
}

}  // namespace hv
