// LibraryPaging: a computer's whole song list, fetched a page at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/task.h"

namespace hv {

/// The song list: the library version it belongs to and every track record.
struct LibraryList {
  std::optional<std::string> version;
  std::vector<nlohmann::json> tracks;
};

/// One fetch of the list: pages of a thousand records, a lost page asked again (at most
/// three times) after connecting again, and the whole list asked again from the start when
/// the computer's library changes between pages, so two versions never mix. Loop thread
/// only; the functions it is given outlive its fetch.
class LibraryPaging {
 public:
  /// Asks for one gzipped page; raises `RelayException` when it is lost.
  using AskPage = std::function<Task<Bytes>(std::int64_t offset, int limit)>;

  /// `unreadable` is the sentence for a page that cannot be read.
  LibraryPaging(AskPage ask, std::function<Task<void>()> reconnect, std::string unreadable);

  Task<LibraryList> fetch(
      std::function<void(std::int64_t received, std::int64_t total)> onProgress);

 private:
  Task<nlohmann::json> _page();

  AskPage _ask;
  std::function<Task<void>()> _reconnect;
  std::string _unreadable;
  LibraryList _list;
  std::optional<std::int64_t> _total;
};

}  // namespace hv
