#include "app/sources/sftp_address.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"
#include "app/sources/web_url.h"

namespace hv {
namespace {

using GCharPtr = std::unique_ptr<char, decltype(&g_free)>;

std::string percentDecoded(const std::string& text) {
  GCharPtr decoded(g_uri_unescape_string(text.c_str(), nullptr), g_free);
  return decoded ? decoded.get() : text;
}

std::string percentEncoded(std::string_view text) {
  const std::string plain(text);
  GCharPtr encoded(g_uri_escape_string(plain.c_str(), nullptr, FALSE), g_free);
  return encoded.get();
}

// The host of "user@host:path" and where it ends: a name or IPv4 address up to the ":", or
// an IPv6 address in brackets; none when the text holds no such host there.
std::optional<std::size_t> shorthandHostEnd(std::string_view text, std::size_t start) {
  std::size_t end = start;
  if (start < text.size() && text[start] == '[') {
    end = text.find(']', start);
    if (end == std::string_view::npos) return std::nullopt;
    ++end;
  }
  while (end < text.size() && text[end] != ':' && text[end] != '/' && !web::isSpace(text[end]))
    ++end;
  if (end == start || end == text.size() || text[end] != ':') return std::nullopt;
  const std::string_view host = text.substr(start, end - start);
  if (host.starts_with('[') && !host.ends_with(']')) return std::nullopt;
  for (const char c : host)
    if (web::isSpace(c) || c == '/') return std::nullopt;
  return end;
}

// "user@host:path" written without a scheme, as scp and rsync take it: the user is what
// comes before the first "@" (without white space), the host runs to the next ":", and
// the path, which may not break the line, is the rest.
std::string expandedShorthand(const std::string& text) {
  if (text.find("://") != std::string::npos) return text;
  const auto at = text.find('@');
  const bool hasUser = at != std::string::npos && at > 0 &&
                       std::none_of(text.begin(), text.begin() + std::ptrdiff_t(at), web::isSpace);
  auto hostEnd = hasUser ? shorthandHostEnd(text, at + 1) : std::nullopt;
  // Read without a user, the host starts the text and may itself hold the "@".
  if (!hostEnd) hostEnd = shorthandHostEnd(text, 0);
  if (!hostEnd) return text;
  std::string_view path = std::string_view(text).substr(*hostEnd + 1);
  if (path.find_first_of("\r\n") != std::string_view::npos) return text;
  if (path.starts_with('/')) path.remove_prefix(1);
  return "sftp://" + text.substr(0, *hostEnd) + "/" + std::string(path);
}

// The host as an address writes it: an IPv6 address (the only kind with a ":") in
// brackets, with the "%" of a zone written as "%25".
std::string writtenHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  std::string written = "[";
  for (const char c : host) written += c == '%' ? std::string("%25") : std::string(1, c);
  return written + "]";
}

}  // namespace

bool SftpAddress::isSftp(std::string_view text) {
  return text.starts_with("sftp://") || text.starts_with("ssh://");
}

SftpAddress SftpAddress::parse(std::string_view text) {
  std::string address = expandedShorthand(web::trimmed(text));
  if (address.starts_with("ssh://")) address = "sftp://" + address.substr(6);
  GError* error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(address.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                  &error),
      g_uri_unref);
  if (error) g_error_free(error);
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (!uri || !host || !*host) throw WebSourceException(kNotAnAddress, false);
  SftpAddress parsed;
  parsed._userInfo = g_uri_get_userinfo(uri.get()) ? g_uri_get_userinfo(uri.get()) : "";
  parsed._host = web::lowerAscii(host);
  // A host that the addresses written from it would not give back (a broken escape, a "/"
  // written as "%2F") names no server that songs could be filed under.
  const auto written = WebUrl::parse("sftp://" + writtenHost(parsed._host) + "/");
  if (!written || written->host() != parsed._host) throw WebSourceException(kNotAnAddress, false);
  parsed._path = g_uri_get_path(uri.get());
  if (const int port = g_uri_get_port(uri.get()); port > 0) parsed._port = port;
  return parsed;
}

std::string SftpAddress::user() const {
  return percentDecoded(_userInfo.substr(0, _userInfo.find(':')));
}

std::optional<std::string> SftpAddress::password() const {
  const auto colon = _userInfo.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return percentDecoded(_userInfo.substr(colon + 1));
}

std::string SftpAddress::hostAndPort(std::string_view host, int port) {
  return writtenHost(host) + ":" + std::to_string(port);
}

std::string SftpAddress::loginKey() const {
  return user() + "@" + hostAndPort(_host, portOr22());
}

std::string SftpAddress::remotePath() const {
  const std::string path = percentDecoded(_path);
  if (path.empty() || path == "/" || path == "/~" || path == "/~/") return ".";
  if (path.starts_with("/~/")) return path.substr(3);
  return path;
}

std::string SftpAddress::addressFor(const std::string& name) const {
  const std::string user = percentEncoded(name);
  std::string text = "sftp://";
  if (!user.empty()) text += user + "@";
  text += writtenHost(_host);
  if (_port) text += ":" + std::to_string(*_port);
  return text + _path;
}

std::string SftpAddress::fileUrl(std::string_view remotePath) const {
  std::string url = "sftp://" + percentEncoded(user()) + "@" + writtenHost(_host);
  if (_port) url += ":" + std::to_string(*_port);
  if (!remotePath.starts_with('/')) url += "/~";
  std::string joined;
  std::size_t start = 0;
  while (start <= remotePath.size()) {
    const auto end = std::min(remotePath.find('/', start), remotePath.size());
    const std::string_view segment = remotePath.substr(start, end - start);
    if (!segment.empty() && segment != ".")
      joined += (joined.empty() ? "" : "/") + percentEncoded(segment);
    start = end + 1;
  }
  url += "/" + joined;
  return url;
}

}  // namespace hv
