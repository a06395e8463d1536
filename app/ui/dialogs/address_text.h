// Small text helpers for addresses as the user typed them.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace hv {

/// `text` without white space at either end.
inline std::string trimmedText(std::string_view text) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

/// `text` trimmed, with its scheme in lower case: "SSH://pi@server/x" is read as the
/// "ssh://" address it means, so its songs get the paths of SSH songs.
inline std::string sshAddressText(std::string_view text) {
  std::string address = trimmedText(text);
  const auto scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  std::transform(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(scheme),
                 address.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return address;
}

}  // namespace hv
