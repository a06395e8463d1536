// Web addresses as the web source reads them: parsed strictly, resolved against a base,
// split into decoded path segments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/library/track.h"  // pathExtension

namespace hv {

/// A parsed absolute URL. Characters that may not stand in a URL as written (spaces,
/// letters outside ASCII) are percent-encoded on parsing; existing escapes are kept.
class WebUrl {
 public:
  /// None when `text` is no absolute URL.
  static std::optional<WebUrl> parse(std::string_view text);
  /// `reference` (absolute or relative) resolved against this URL; none when it does not
  /// parse.
  std::optional<WebUrl> resolve(std::string_view reference) const;

  const std::string& scheme() const { return _scheme; }
  const std::string& host() const { return _host; }
  /// Still percent-encoded.
  const std::string& path() const { return _path; }
  bool hasQuery() const { return _hasQuery; }
  bool isHttp() const { return _scheme == "http" || _scheme == "https"; }
  /// The same URL with another (encoded) path, without query or fragment.
  WebUrl withPath(std::string path) const;
  /// The path's non-empty segments, percent-decoded and made readable (`readableName`).
  std::vector<std::string> segments() const;
  const std::string& text() const { return _text; }

 private:
  std::string _text, _scheme, _host, _path;
  bool _hasQuery = false;
};

}  // namespace hv
