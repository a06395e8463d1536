#include "app/sources/page_links.h"

#include "app/sources/web_text.h"

namespace hv {
namespace {

std::string unescapedAmpersands(std::string_view link) {
  std::string text;
  text.reserve(link.size());
  for (std::size_t at = 0; at < link.size(); ++at) {
    text += link[at];
    // The "&" is already copied, so only "amp;" is skipped: "a&amp;b" gives "a&b", and "&amp;amp;"
    // gives "&amp;" without a second decoding.
    if (link.substr(at, 5) == "&amp;") at += 4;
  }
  return text;
}

bool isQuote(char c) {
  return c == '"' || c == '\'';
}

// Where "href" starts at or after `from`, in any case; npos when none.
std::size_t nextHref(std::string_view html, std::size_t from) {
  for (std::size_t at = html.find_first_of("hH", from); at != std::string_view::npos;
       at = html.find_first_of("hH", at + 1))
    if (web::lowerAscii(html.substr(at, 4)) == "href") return at;
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> pageLinks(std::string_view html) {
  std::vector<std::string> links;
  std::size_t at = 0;
  while ((at = nextHref(html, at)) != std::string_view::npos) {
    at += 4;
    while (at < html.size() && web::isSpace(html[at])) ++at;
    if (at >= html.size() || html[at] != '=') continue;
    ++at;
    while (at < html.size() && web::isSpace(html[at])) ++at;
    if (at >= html.size() || !isQuote(html[at])) continue;
    const char quote = html[at];
    const std::size_t start = ++at;
    // A value ends at its own quote: the other one is part of it (a folder listing writes
    // href="It's%20Here.mp3"). One with a "#" is passed over whole.
    const std::size_t end = html.find(quote, start);
    if (end == std::string_view::npos) break;
    at = end + 1;
    const std::string_view value = html.substr(start, end - start);
    if (value.empty() || value.find('#') != std::string_view::npos) continue;
    links.push_back(unescapedAmpersands(value));
  }
  return links;
}

}  // namespace hv
