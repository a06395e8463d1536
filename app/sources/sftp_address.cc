#include "app/sources/sftp_address.h"

#include <glib.h>

#include <memory>
#include <regex>

#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"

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

// "user@host:path" written without a scheme, as scp and rsync take it.
std::string expandedShorthand(const std::string& text) {
  static const std::regex shorthand(R"(^([^@\s]+@)?([^:/\s]+):(.*)$)");
  std::smatch match;
  if (text.find("://") != std::string::npos || !std::regex_match(text, match, shorthand))
    return text;
  std::string path = match[3].str();
  if (path.starts_with('/')) path.erase(0, 1);
  return "sftp://" + match[1].str() + match[2].str() + "/" + path;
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

std::string SftpAddress::loginKey() const {
  return user() + "@" + _host + ":" + std::to_string(portOr22());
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
  text += _host;
  if (_port) text += ":" + std::to_string(*_port);
  return text + _path;
}

std::string SftpAddress::fileUrl(std::string_view remotePath) const {
  std::string url = "sftp://" + percentEncoded(user()) + "@" + _host;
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
