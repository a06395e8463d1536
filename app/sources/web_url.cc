#include "app/sources/web_url.h"

#include <glib.h>

#include <memory>

#include "app/library/file_names.h"

namespace hv {
namespace {

using GUriPtr = std::unique_ptr<GUri, decltype(&g_uri_unref)>;
using GCharPtr = std::unique_ptr<char, decltype(&g_free)>;

// Percent escapes stay as they are; everything else that may stand in a URL too.
constexpr const char* kKeptAsWritten = ":/?#[]@!$&'()*+,;=%";
constexpr auto kFlags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

// Playlists and pasted text hold spaces and letters outside ASCII, which a strict parser
// refuses; they are escaped the way a browser would send them.
std::string escapedForParsing(std::string_view text) {
  const std::string plain(text);
  GCharPtr escaped(g_uri_escape_string(plain.c_str(), kKeptAsWritten, FALSE), g_free);
  return escaped.get();
}

std::string textOf(GUri* uri) {
  GCharPtr text(g_uri_to_string(uri), g_free);
  return text.get();
}

// "x:/a/..//b" reads as a URL without a host whose path starts with "//", which no text can
// say (it would read as a host); GLib refuses to write it, so it is no address of ours.
bool writable(GUri* uri) {
  const char* path = g_uri_get_path(uri);
  return g_uri_get_host(uri) || !(path[0] == '/' && path[1] == '/');
}

std::string orEmpty(const char* text) {
  return text ? text : "";
}

}  // namespace

std::optional<WebUrl> WebUrl::parse(std::string_view text) {
  const std::string escaped = escapedForParsing(text);
  GUriPtr uri(g_uri_parse(escaped.c_str(), kFlags, nullptr), g_uri_unref);
  if (!uri || !writable(uri.get())) return std::nullopt;
  WebUrl url;
  url._scheme = orEmpty(g_uri_get_scheme(uri.get()));
  url._host = orEmpty(g_uri_get_host(uri.get()));
  url._path = orEmpty(g_uri_get_path(uri.get()));
  url._hasQuery = g_uri_get_query(uri.get()) != nullptr;
  url._text = textOf(uri.get());
  return url;
}

std::optional<WebUrl> WebUrl::resolve(std::string_view reference) const {
  const std::string escaped = escapedForParsing(reference);
  GUriPtr base(g_uri_parse(_text.c_str(), kFlags, nullptr), g_uri_unref);
  GUriPtr resolved(
      base ? g_uri_parse_relative(base.get(), escaped.c_str(), kFlags, nullptr) : nullptr,
      g_uri_unref);
  if (!resolved || !writable(resolved.get())) return std::nullopt;
  return parse(textOf(resolved.get()));
}

WebUrl WebUrl::withPath(std::string path) const {
  GUriPtr base(g_uri_parse(_text.c_str(), kFlags, nullptr), g_uri_unref);
  GUriPtr changed(g_uri_build(kFlags, g_uri_get_scheme(base.get()), g_uri_get_userinfo(base.get()),
                              g_uri_get_host(base.get()), g_uri_get_port(base.get()), path.c_str(),
                              nullptr, nullptr),
                  g_uri_unref);
  return *parse(textOf(changed.get()));
}

std::vector<std::string> WebUrl::segments() const {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= _path.size()) {
    const auto end = std::min(_path.find('/', start), _path.size());
    if (end > start) {
      const std::string raw = _path.substr(start, end - start);
      GCharPtr decoded(g_uri_unescape_string(raw.c_str(), nullptr), g_free);
      // An escape that does not decode (a broken "%zz") is kept as written.
      result.push_back(readableName(decoded ? decoded.get() : raw));
    }
    start = end + 1;
  }
  return result;
}

}  // namespace hv
