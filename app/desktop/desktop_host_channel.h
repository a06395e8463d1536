// The desktop's side of the channel to the host: what the command line and the media
// session hand the application to open.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/host_channel.h"

namespace hv {

/// Answers "takeOpenedItem" with what the program was started to open, and calls "opened"
/// for each item handed over while it runs. Loop thread only.
class DesktopHostChannel final : public platform::HostMessageChannel {
 public:
  using Item = platform::HostArguments;
  /// Plays several items as one list and says whether it took them.
  using ListPlayer = std::function<bool(const std::vector<Item>&)>;

  /// The items named by command-line arguments, in their order: an existing file or any
  /// other path becomes a file URI (relative ones taken from `workingFolder`); file, http
  /// and https addresses are kept as they are. Options and addresses of other kinds are
  /// left out with one diagnostic line each.
  static std::vector<Item> itemsFromArguments(const std::vector<std::string>& arguments,
                                              const std::filesystem::path& workingFolder);

  /// What the program was started to open.
  void setArguments(const std::vector<std::string>& arguments);
  bool hasItemsToOpen() const { return !_pending.empty(); }
  /// Lets several items play as one list; without it only the first is opened.
  void setListPlayer(ListPlayer playsList) { _listPlayer = std::move(playsList); }
  /// Hands an item to the running application, or keeps it for "takeOpenedItem" while the
  /// application does not listen yet.
  void open(Item item);

  /// "takeOpenedItem" hands the waiting items out once; other methods raise, as no host
  /// handles them on the desktop.
  Task<std::optional<Item>> invoke(std::string method) override;
  void setHandler(
      std::function<void(const std::string&, const std::optional<Item>&)> handler) override {
    _handler = std::move(handler);
  }

 private:
  std::vector<Item> _pending;
  ListPlayer _listPlayer;
  std::function<void(const std::string&, const std::optional<Item>&)> _handler;
};

}  // namespace hv
