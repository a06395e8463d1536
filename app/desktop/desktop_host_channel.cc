/*
 * Turns command-line arguments into items to open and keeps them in _pending until
 * "takeOpenedItem" fetches them. Items that arrive later through open() go straight to the handler
 * once one is set, and wait in the same list before that.
 */
#include "app/desktop/desktop_host_channel.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/async/diagnostic.h"
#include "app/library/file_names.h"

namespace hv {
namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

std::string lowerScheme(const std::string& address) {
  const GText scheme(g_uri_parse_scheme(address.c_str()));
  std::string text = scheme ? scheme.get() : "";
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return text;
}

std::optional<std::string> fileUri(const std::filesystem::path& path) {
  const GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return std::nullopt;
  return std::string(uri.get());
}

}  // namespace

std::vector<DesktopHostChannel::Item> DesktopHostChannel::itemsFromArguments(
    const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) {
  std::vector<Item> items;
  for (const auto& argument : arguments) {
    if (argument.empty()) continue;
    const std::filesystem::path given(argument);
    // Made absolute because g_filename_to_uri refuses relative paths: "../b.mp3" given in
    // /home/music becomes /home/b.mp3. The normalising works on the text alone and does not look
    // at the disk.
    const auto path = (given.is_absolute() ? given : workingFolder / given).lexically_normal();
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    // An existing file wins over the look of its name, so a file called "-x.mp3" is opened and not
    // dropped as an option.
    const std::string scheme = exists ? "" : lowerScheme(argument);
    std::optional<std::string> uri;
    if (scheme == "http" || scheme == "https") {
      uri = argument;
    } else if (scheme == "file") {
      // Only an address of a file on this machine: the shell plays its path here.
      gchar* host = nullptr;
      const GText local(g_filename_from_uri(argument.c_str(), &host, nullptr));
      const GText hostName(host);
      if (local && (!hostName || g_ascii_strcasecmp(hostName.get(), "localhost") == 0))
        uri = argument;
    } else if (scheme.empty() && (exists || !argument.starts_with('-'))) {
      // A path that does not exist is still handed over, so that the player says it
      // cannot play it instead of starting as if nothing was asked.
      uri = fileUri(path);
    } else if (scheme.empty()) {
      printDiagnostic("Ignored the option " + withPasswordsHidden(argument));
      continue;
    }
    if (!uri) {
      printDiagnostic("Can\u2019t open " + withPasswordsHidden(argument) +
                      ": only files and web addresses can be opened");
      continue;
    }
    items.push_back(Item{{"uri", *uri}});
  }
  return items;
}

void DesktopHostChannel::setArguments(const std::vector<std::string>& arguments) {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) folder = "/";
  _pending = itemsFromArguments(arguments, folder);
}

void DesktopHostChannel::open(Item item) {
  if (_handler) {
    _handler("opened", item);
    return;
  }
  _pending.push_back(std::move(item));
}

Task<std::optional<DesktopHostChannel::Item>> DesktopHostChannel::invoke(std::string method) {
  if (method != "takeOpenedItem") throw std::runtime_error("no host handles " + method);
  // Emptying the list first makes the hand-over happen once: a second call finds nothing and
  // returns none.
  auto items = std::exchange(_pending, {});
  if (items.empty()) co_return std::nullopt;
  if (items.size() > 1) {
    // When the list player takes the items, none is returned so that the caller does not open the
    // first one again.
    if (_listPlayer && _listPlayer(items)) co_return std::nullopt;
    printDiagnostic("Opening only the first of " + std::to_string(items.size()) +
                    " addresses: a list can hold files only");
  }
  co_return std::move(items.front());
}

}  // namespace hv
